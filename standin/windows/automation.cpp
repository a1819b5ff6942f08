#include "windows/automation.h"

#include <cstdio>
#include <string>
#include <type_traits>

#include "player/com_object.h"
#include "player/operations.h"

namespace {

// The dual virtual tables of player.idl: IDispatch's operations, then the interface's own in
// the order the type library gives (that of player/operations.h). The type library's Invoke
// calls through these. Objects handed out are IDispatch pointers to objects of the same kind.
#define DUAL_OPERATION(Interface, Name, Kind, Argument, Answer)        \
  virtual HRESULT STDMETHODCALLTYPE PLAYER_OPERATION_NAME(Kind, Name)( \
      PLAYER_OPERATION_PARAMETERS(Argument, Answer, IDispatch)) = 0;
// After the batch's operations, the stand-in's own that share a name with an operation of
// another kind of object: a track's Delete, an artwork item's Name.
struct DualArtwork : IDispatch {
  PLAYER_ARTWORK_OPERATIONS(DUAL_OPERATION)
  virtual HRESULT STDMETHODCALLTYPE get_Name(BSTR* name) = 0;
};
struct DualArtworkCollection : IDispatch {
  PLAYER_ARTWORK_COLLECTION_OPERATIONS(DUAL_OPERATION)
};
struct DualTrack : IDispatch {
  PLAYER_TRACK_OPERATIONS(DUAL_OPERATION)
  virtual HRESULT STDMETHODCALLTYPE Delete() = 0;
};
struct DualApplication : IDispatch {
  PLAYER_APPLICATION_OPERATIONS(DUAL_OPERATION)
};
#undef DUAL_OPERATION

// The automation object of each of the player's interfaces.
template <class Interface>
struct AutomationClass;

// The descriptions of the dual virtual tables, by interface.
enum Kind { kArtwork, kArtworkCollection, kTrack, kApplication, kKinds };
const IID* const kInterfaceIds[kKinds] = {&IID_IITArtwork, &IID_IITArtworkCollection,
                                          &IID_IITTrack, &IID_IiTunes};
ITypeInfo* typeInfos[kKinds] = {};

// An automation object of kind `kind` with the virtual table `Dual`, over the player object
// `Inner` whose reference it holds.
template <class Dual, class Inner, Kind kind>
class Automation : public ComObject<Dual> {
 public:
  Automation(Inner* inner, PlayerHooks* hooks) : inner_(inner), hooks_(hooks) {}
  ~Automation() override {
    VariantClear(&kept_);
    inner_->Release();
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
    if (count > 0 && NotKnown(names[0])) {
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
    if (SUCCEEDED(invoked) && result && AnswersWrongType(id)) AnswerAs(hooks_->wrongTypeAs, result);
    return invoked;
  }

 protected:
  bool Answers(REFIID iid) const override {
    return iid == IID_IDispatch || iid == *kInterfaceIds[kind];
  }

  // Carries out an operation through `call` on the player object, with `parameters` as the
  // dual table has them. An operation that answers an object (an `Answer` interface) hands
  // back the player object's as an automation object of its kind (null stays null); the
  // others pass their parameters on as they are.
  template <class Answer, class Call, class... Parameters>
  HRESULT Forward(Call call, Parameters... parameters) {
    if constexpr (std::is_class_v<Answer>)
      return ForwardObject<Answer>(call, parameters...);
    else
      return call(parameters...);
  }
  template <class Answer, class Call>
  HRESULT ForwardObject(Call call, IDispatch** out) {
    Answer* inner = nullptr;
    const HRESULT result = call(&inner);
    *out = inner ? static_cast<IDispatch*>(
                       new typename AutomationClass<Answer>::Type(inner, hooks_))
                 : nullptr;
    return result;
  }
  template <class Answer, class Call, class Argument>
  HRESULT ForwardObject(Call call, Argument argument, IDispatch** out) {
    return ForwardObject<Answer>([&](Answer** inner) { return call(argument, inner); }, out);
  }

  // Records that a client reached `what`, an operation the batch must never call.
  void Reached(const char* what) {
    std::fprintf(stderr, "player: %s was called\n", what);
    if (hooks_) hooks_->misuse.push_back(std::string(what) + " was called");
  }

  Inner* inner_;
  PlayerHooks* hooks_;

 private:
  // Whether the test makes the player say it does not know the name `name`: the one it names,
  // or, playing an older player, AlbumArtist and Compilation.
  bool NotKnown(const wchar_t* name) const {
    if (!hooks_) return false;
    if (!hooks_->unknownName.empty() && _wcsicmp(name, hooks_->unknownName.c_str()) == 0)
      return true;
    return hooks_->noAlbumArtists &&
           (_wcsicmp(name, L"AlbumArtist") == 0 || _wcsicmp(name, L"Compilation") == 0);
  }

  // Whether the test makes operation `id` answer a value of the wrong type.
  bool AnswersWrongType(DISPID id) {
    if (!hooks_ || hooks_->wrongType.empty()) return false;
    LPOLESTR name = const_cast<LPOLESTR>(hooks_->wrongType.c_str());
    DISPID wrong = DISPID_UNKNOWN;
    return SUCCEEDED(typeInfos[kind]->GetIDsOfNames(&name, 1, &wrong)) && wrong == id;
  }

  // Turns the answer `*result` into one of type `type`, as other servers' wrappers answer:
  // the same value in another integer type (or boolean), a reference to it (kept by this
  // object), empty or null for a string, IUnknown for an object. A type no operation answers stands for a value
  // no client can use: VT_R8 (0.5), VT_BSTR ("many"), VT_I8 (2^40), VT_DISPATCH (this object).
  void AnswerAs(VARTYPE type, VARIANT* result) {
    const bool reference = (type & VT_BYREF) != 0;
    const VARTYPE base = type & ~VT_BYREF;
    if (reference && base == result->vt) {  // kept here, referred to from the answer
      VariantClear(&kept_);
      kept_ = *result;
      result->vt = type;
      result->byref = base == VT_BSTR ? static_cast<void*>(&kept_.bstrVal)
                      : base == VT_DISPATCH ? static_cast<void*>(&kept_.pdispVal)
                                            : static_cast<void*>(&kept_.lVal);
      return;
    }
    if (base == VT_UNKNOWN && result->vt == VT_DISPATCH) {
      result->vt = VT_UNKNOWN;  // the same object, through its IUnknown
      return;
    }
    if (result->vt == VT_I4 && base != VT_I8 && base != VT_R8 && base != VT_BSTR &&
        base != VT_DISPATCH && base != VT_EMPTY && base != VT_NULL &&
        SUCCEEDED(VariantChangeType(result, result, 0, base)))
      return;
    VariantClear(result);
    result->vt = base;
    switch (base) {
      case VT_R8: result->dblVal = 0.5; break;
      case VT_I8: result->llVal = 1LL << 40; break;
      case VT_BSTR: result->bstrVal = SysAllocString(L"many"); break;
      case VT_DISPATCH:
        result->pdispVal = this;
        this->AddRef();
        break;
      default: break;  // VT_EMPTY, VT_NULL
    }
  }

  VARIANT kept_ = {};  // an answer that a reference answered refers to
};

// Each operation of the lists in player/operations.h, carried out on the player object.
#define AUTOMATION_OPERATION(Interface, Name, Kind, Argument, Answer)            \
  HRESULT STDMETHODCALLTYPE PLAYER_OPERATION_NAME(Kind, Name)(                   \
      PLAYER_OPERATION_PARAMETERS(Argument, Answer, IDispatch)) override {       \
    return this->template Forward<PLAYER_ANSWER_TYPE(Answer)>(                   \
        [this](auto... parameters) {                                             \
          return this->inner_->PLAYER_OPERATION_NAME(Kind, Name)(parameters...); \
        } PLAYER_OPERATION_ARGUMENTS(Argument, Answer));                          \
  }
#define AUTOMATION_CLASS(Class, Interface, Operations, OwnOperations)   \
  class Class : public Automation<Dual##Class, Interface, k##Class> {    \
   public:                                                               \
    using Automation::Automation;                                        \
    Operations(AUTOMATION_OPERATION)                                     \
    OwnOperations                                                        \
  };                                                                     \
  template <>                                                            \
  struct AutomationClass<Interface> {                                    \
    using Type = Class;                                                  \
  };
// The stand-in's own operations that share a name with another kind of object's: a client that
// looked a name up on one kind of object and called the DISPID on another would reach them.
// Reaching one is recorded as misuse.
#define ARTWORK_OWN_OPERATIONS                                 \
  HRESULT STDMETHODCALLTYPE get_Name(BSTR* name) override {    \
    if (!name) return E_POINTER;                               \
    Reached("Name on an artwork item");                        \
    *name = SysAllocString(L"artwork");                        \
    return S_OK;                                               \
  }
#define TRACK_OWN_OPERATIONS                                   \
  HRESULT STDMETHODCALLTYPE Delete() override {                \
    Reached("Delete on a track");                              \
    return S_OK;                                               \
  }
AUTOMATION_CLASS(Artwork, IITArtwork, PLAYER_ARTWORK_OPERATIONS, ARTWORK_OWN_OPERATIONS)
AUTOMATION_CLASS(ArtworkCollection, IITArtworkCollection, PLAYER_ARTWORK_COLLECTION_OPERATIONS, )
AUTOMATION_CLASS(Track, IITTrack, PLAYER_TRACK_OPERATIONS, TRACK_OWN_OPERATIONS)
AUTOMATION_CLASS(Application, IiTunes, PLAYER_APPLICATION_OPERATIONS, )
#undef ARTWORK_OWN_OPERATIONS
#undef TRACK_OWN_OPERATIONS
#undef AUTOMATION_CLASS
#undef AUTOMATION_OPERATION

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
