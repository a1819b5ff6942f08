#include "windows/automation.h"

#include "player/interface_ids.h"

namespace {

// The dual virtual tables of player.idl: IDispatch's operations, then the interface's own in
// the order the type library gives. The type library's Invoke calls through these. Objects
// handed out are IDispatch pointers to objects of the same kind.
struct DualArtwork : IDispatch {
  virtual HRESULT STDMETHODCALLTYPE Delete() = 0;
  virtual HRESULT STDMETHODCALLTYPE SaveArtworkToFile(BSTR filePath) = 0;
};
struct DualArtworkCollection : IDispatch {
  virtual HRESULT STDMETHODCALLTYPE get_Count(LONG* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Item(LONG index, IDispatch** artwork) = 0;
};
struct DualTrack : IDispatch {
  virtual HRESULT STDMETHODCALLTYPE get_TrackDatabaseID(LONG* id) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Name(BSTR* name) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Album(BSTR* album) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Artist(BSTR* artist) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_TrackNumber(LONG* number) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Artwork(IDispatch** artworks) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddArtworkFromFile(BSTR filePath, IDispatch** artwork) = 0;
};
struct DualApplication : IDispatch {
  virtual HRESULT STDMETHODCALLTYPE get_CurrentTrack(IDispatch** track) = 0;
  virtual HRESULT STDMETHODCALLTYPE NextTrack() = 0;
  virtual HRESULT STDMETHODCALLTYPE PreviousTrack() = 0;
};

// The descriptions of the dual virtual tables, by interface.
enum Kind { kArtwork, kArtworkCollection, kTrack, kApplication, kKinds };
const IID* const kInterfaceIds[kKinds] = {&IID_IITArtwork, &IID_IITArtworkCollection,
                                          &IID_IITTrack, &IID_IiTunes};
ITypeInfo* typeInfos[kKinds] = {};

// An automation object of kind `kind` with the virtual table `Dual`, over the player object
// `Inner` whose reference it holds.
template <class Dual, class Inner, Kind kind>
class Automation : public Dual {
 public:
  using InnerType = Inner;
  Automation(Inner* inner, PlayerHooks* hooks) : inner_(inner), hooks_(hooks) {}
  virtual ~Automation() { inner_->Release(); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    if (iid != IID_IUnknown && iid != IID_IDispatch && iid != *kInterfaceIds[kind]) {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    *object = static_cast<Dual*>(this);
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&references_); }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = InterlockedDecrement(&references_);
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID, ITypeInfo** typeInfo) override {
    if (!typeInfo) return E_POINTER;
    *typeInfo = nullptr;
    if (index != 0) return DISP_E_BADINDEX;
    typeInfos[kind]->AddRef();
    *typeInfo = typeInfos[kind];
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID,
                                          DISPID* ids) override {
    if (iid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    if (hooks_) hooks_->nameLookups += count;
    if (hooks_ && count > 0 && !hooks_->unknownName.empty() &&
        _wcsicmp(names[0], hooks_->unknownName.c_str()) == 0) {
      for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
      return DISP_E_UNKNOWNNAME;
    }
    return typeInfos[kind]->GetIDsOfNames(names, count, ids);
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID, WORD flags,
                                   DISPPARAMS* parameters, VARIANT* result,
                                   EXCEPINFO* exception, UINT* argumentError) override {
    if (iid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    const HRESULT invoked = typeInfos[kind]->Invoke(static_cast<Dual*>(this), id, flags,
                                                    parameters, result, exception, argumentError);
    if (SUCCEEDED(invoked) && result && AnswersWrongType(id)) {
      VariantClear(result);
      V_VT(result) = VT_R8;  // no operation of the player answers a floating-point number
      V_R8(result) = 0.5;
    }
    return invoked;
  }

 protected:
  // Makes `call` on the player object with a place for the object it hands back, and hands
  // that on in `*out` as an automation object of kind `Wrapper` (null stays null).
  template <class Wrapper, class Call>
  HRESULT Wrap(Call call, IDispatch** out) {
    typename Wrapper::InnerType* inner = nullptr;
    const HRESULT result = call(&inner);
    *out = inner ? static_cast<IDispatch*>(new Wrapper(inner, hooks_)) : nullptr;
    return result;
  }

  Inner* inner_;
  PlayerHooks* hooks_;

 private:
  // Whether the test makes operation `id` answer a value of the wrong type.
  bool AnswersWrongType(DISPID id) {
    if (!hooks_ || hooks_->wrongType.empty()) return false;
    LPOLESTR name = const_cast<LPOLESTR>(hooks_->wrongType.c_str());
    DISPID wrong = DISPID_UNKNOWN;
    return SUCCEEDED(typeInfos[kind]->GetIDsOfNames(&name, 1, &wrong)) && wrong == id;
  }

  LONG references_ = 1;
};

class Artwork : public Automation<DualArtwork, IITArtwork, kArtwork> {
 public:
  using Automation::Automation;
  HRESULT STDMETHODCALLTYPE Delete() override { return inner_->Delete(); }
  HRESULT STDMETHODCALLTYPE SaveArtworkToFile(BSTR filePath) override {
    return inner_->SaveArtworkToFile(filePath);
  }
};

class ArtworkCollection
    : public Automation<DualArtworkCollection, IITArtworkCollection, kArtworkCollection> {
 public:
  using Automation::Automation;
  HRESULT STDMETHODCALLTYPE get_Count(LONG* count) override { return inner_->get_Count(count); }
  HRESULT STDMETHODCALLTYPE get_Item(LONG index, IDispatch** artwork) override {
    return Wrap<Artwork>([&](IITArtwork** item) { return inner_->get_Item(index, item); }, artwork);
  }
};

class Track : public Automation<DualTrack, IITTrack, kTrack> {
 public:
  using Automation::Automation;
  HRESULT STDMETHODCALLTYPE get_TrackDatabaseID(LONG* id) override {
    return inner_->get_TrackDatabaseID(id);
  }
  HRESULT STDMETHODCALLTYPE get_Name(BSTR* name) override { return inner_->get_Name(name); }
  HRESULT STDMETHODCALLTYPE get_Album(BSTR* album) override { return inner_->get_Album(album); }
  HRESULT STDMETHODCALLTYPE get_Artist(BSTR* artist) override {
    return inner_->get_Artist(artist);
  }
  HRESULT STDMETHODCALLTYPE get_TrackNumber(LONG* number) override {
    return inner_->get_TrackNumber(number);
  }
  HRESULT STDMETHODCALLTYPE get_Artwork(IDispatch** artworks) override {
    return Wrap<ArtworkCollection>(
        [&](IITArtworkCollection** collection) { return inner_->get_Artwork(collection); },
        artworks);
  }
  HRESULT STDMETHODCALLTYPE AddArtworkFromFile(BSTR filePath, IDispatch** artwork) override {
    return Wrap<Artwork>(
        [&](IITArtwork** added) { return inner_->AddArtworkFromFile(filePath, added); }, artwork);
  }
};

class Application : public Automation<DualApplication, IiTunes, kApplication> {
 public:
  using Automation::Automation;
  HRESULT STDMETHODCALLTYPE get_CurrentTrack(IDispatch** track) override {
    return Wrap<Track>([&](IITTrack** current) { return inner_->get_CurrentTrack(current); },
                       track);
  }
  HRESULT STDMETHODCALLTYPE NextTrack() override { return inner_->NextTrack(); }
  HRESULT STDMETHODCALLTYPE PreviousTrack() override { return inner_->PreviousTrack(); }
};

}  // namespace

HRESULT LoadAutomationTypes(const std::wstring& path) {
  ITypeLib* library = nullptr;
  HRESULT result = LoadTypeLibEx(path.c_str(), REGKIND_NONE, &library);
  for (int kind = 0; SUCCEEDED(result) && kind < kKinds; ++kind) {
    if (typeInfos[kind]) continue;
    // A dual interface's entry describes its dispatch side; the entry it refers to as -1 is
    // its virtual table, which Invoke calls through.
    ITypeInfo* dispatch = nullptr;
    result = library->GetTypeInfoOfGuid(*kInterfaceIds[kind], &dispatch);
    if (FAILED(result)) break;
    HREFTYPE table = 0;
    result = dispatch->GetRefTypeOfImplType(-1, &table);
    if (SUCCEEDED(result)) result = dispatch->GetRefTypeInfo(table, &typeInfos[kind]);
    dispatch->Release();
  }
  if (library) library->Release();
  return result;
}

HRESULT AutomationApplication(IiTunes* application, PlayerHooks* hooks, REFIID iid,
                              void** object) {
  if (!object) return E_POINTER;
  auto* automation = new Application(application, hooks);
  const HRESULT result = automation->QueryInterface(iid, object);
  automation->Release();
  return result;
}
