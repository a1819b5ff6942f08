#include "player/by_name.h"

#include <type_traits>

#include "player/busy_wait.h"
#include "player/operations.h"

namespace {

LONG liveObjects = 0;

// The operations the batch calls, each by its kind of object and its automation name: the same
// name on two kinds of object is two members, each with its own DISPID.
#define MEMBER(Interface, Name, Kind, Argument, Answer) k##Interface##Name,
enum Member { PLAYER_OPERATIONS(MEMBER) kMembers };
#undef MEMBER
#define MEMBER_NAME(Interface, Name, Kind, Argument, Answer) L## #Name,
const wchar_t* const kNames[kMembers] = {PLAYER_OPERATIONS(MEMBER_NAME)};
#undef MEMBER_NAME

// What every object reached from one player shares, each holding one reference: the DISPIDs
// of the player's operations, by kind of object and name, each looked up on first use, or the
// player's word that it does not know the name (so that it is asked once); and, once a call has
// stayed refused through a whole wait, the player's refusal.
struct Binding {
  Binding() {
    for (DISPID& id : ids) id = DISPID_UNKNOWN;
    for (HRESULT& result : unknown) result = S_OK;
  }
  void AddRef() { ++references; }
  void Release() {
    if (--references == 0) delete this;
  }
  DISPID ids[kMembers];
  HRESULT unknown[kMembers];
  HRESULT stayedBusy = S_OK;
  LONG references = 1;
};

// Calls `member` of `object` with `argument` (none when null), putting the answer in `*answer`,
// which is empty unless the call succeeded. An operation is called as a method and a property
// get at once, as a player may publish it as either. An exception from the player comes back
// as its own code. A call that a busy player refuses is made again (player/busy_wait.h); once
// one has stayed refused through a whole wait, every later call fails at once with that
// refusal, so that the pass ends at its next call instead of waiting out each call left. (No
// operation takes two arguments, so the order Invoke takes them in, last first, does not
// arise.)
HRESULT Call(IDispatch* object, Binding& binding, Member member, VARIANT* answer,
             const VARIANT* argument = nullptr) {
  VariantInit(answer);
  if (FAILED(binding.stayedBusy)) return binding.stayedBusy;
  const auto waited = [&binding](HRESULT result) {
    if (PlayerWasBusy(result)) binding.stayedBusy = result;
    return result;
  };
  DISPID& id = binding.ids[member];
  if (id == DISPID_UNKNOWN) {
    if (FAILED(binding.unknown[member])) return binding.unknown[member];
    LPOLESTR name = const_cast<LPOLESTR>(kNames[member]);
    DISPID found = DISPID_UNKNOWN;
    HRESULT looked = waited(CallWaitingOutBusy(
        [&] { return object->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &found); }));
    if (SUCCEEDED(looked) && found == DISPID_UNKNOWN) looked = DISP_E_UNKNOWNNAME;
    if (looked == DISP_E_UNKNOWNNAME || looked == DISP_E_MEMBERNOTFOUND)
      binding.unknown[member] = looked;
    if (FAILED(looked)) return looked;
    id = found;
  }
  // The argument stays the caller's.
  DISPPARAMS parameters = {const_cast<VARIANT*>(argument), nullptr, argument ? 1u : 0u, 0};
  EXCEPINFO exception = {};
  HRESULT result = waited(CallWaitingOutBusy([&] {
    return object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT,
                          DISPATCH_METHOD | DISPATCH_PROPERTYGET, &parameters, answer,
                          &exception, nullptr);
  }));
  if (result == DISP_E_EXCEPTION) {
    if (exception.pfnDeferredFillIn) exception.pfnDeferredFillIn(&exception);
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrDescription);
    SysFreeString(exception.bstrHelpFile);
    if (FAILED(exception.scode)) result = exception.scode;
  }
  if (FAILED(result)) {
    VariantClear(answer);
    return result;
  }
  return S_OK;
}

// Whether `type` is an integer or a boolean, which a number may be answered as.
bool IsInteger(VARTYPE type) {
  switch (type) {
    case VT_I1: case VT_I2: case VT_I4: case VT_I8: case VT_INT:
    case VT_UI1: case VT_UI2: case VT_UI4: case VT_UI8: case VT_UINT:
    case VT_BOOL:
      return true;
    default:
      return false;
  }
}

VARIANT Argument(BSTR text) {
  VARIANT argument;
  VariantInit(&argument);
  argument.vt = VT_BSTR;
  argument.bstrVal = text;
  return argument;
}

VARIANT Argument(LONG number) {
  VARIANT argument;
  VariantInit(&argument);
  argument.vt = VT_I4;
  argument.lVal = number;
  return argument;
}

// The objects of the player's interfaces reached by name, one class an interface.
template <class Interface>
struct ByNameClass;
#define BY_NAME_CLASS(Interface) typename ByNameClass<Interface>::Type

// Reference counting for an object of one of the player's interfaces, reached by name through
// the one reference it holds to `object`; and the call of an operation by its member and its
// C++ parameters, whatever they are.
template <class Interface>
class ByName : public Interface {
 public:
  // Takes over the caller's reference to `object`, and takes one to `binding`.
  ByName(IDispatch* object, Binding* binding) : object_(object), binding_(binding) {
    binding_->AddRef();
    InterlockedIncrement(&liveObjects);
  }
  virtual ~ByName() {
    object_->Release();
    binding_->Release();
    InterlockedDecrement(&liveObjects);
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    if (iid != IID_IUnknown && !(std::is_same<Interface, IiTunes>::value && iid == IID_IiTunes)) {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    *object = static_cast<Interface*>(this);
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&references_); }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = InterlockedDecrement(&references_);
    if (left == 0) delete this;
    return left;
  }

 protected:
  // An operation that answers nothing, with or without a string.
  HRESULT Carry(Member member) { return Do(member); }
  HRESULT Carry(Member member, BSTR text) {
    const VARIANT argument = Argument(text);
    return Do(member, &argument);
  }
  // An operation that answers a number, or a string.
  HRESULT Carry(Member member, LONG* number) { return FetchLong(member, number); }
  HRESULT Carry(Member member, BSTR* text) { return FetchString(member, text); }
  // An operation that answers an object, with or without an argument. A null track is the
  // player's word that it has none (CurrentTrack, the one operation that answers a track).
  template <class Object>
  HRESULT Carry(Member member, Object** object) {
    return FetchObject<BY_NAME_CLASS(Object)>(
        member, object, nullptr, std::is_same<Object, IITTrack>::value ? S_FALSE : E_POINTER);
  }
  template <class Value, class Object>
  HRESULT Carry(Member member, Value value, Object** object) {
    const VARIANT argument = Argument(value);
    return FetchObject<BY_NAME_CLASS(Object)>(member, object, &argument);
  }

 private:
  // Calls `member`, its answer thrown away.
  HRESULT Do(Member member, const VARIANT* argument = nullptr) {
    VARIANT answer;
    const HRESULT result = Call(object_, *binding_, member, &answer, argument);
    VariantClear(&answer);
    return result;
  }

  // Reads `member`, a number, into `*value` (0 when it cannot be read). The answer may be of any
  // integer or boolean type, or a reference to one, as scripting clients take it;
  // DISP_E_TYPEMISMATCH when it is anything else or does not fit in 32 bits.
  HRESULT FetchLong(Member member, LONG* value) {
    if (!value) return E_POINTER;
    *value = 0;
    VARIANT answer;
    HRESULT result = Call(object_, *binding_, member, &answer);
    if (FAILED(result)) return result;
    VARIANT plain, number;
    VariantInit(&plain);
    VariantInit(&number);
    result = DISP_E_TYPEMISMATCH;
    if (SUCCEEDED(VariantCopyInd(&plain, &answer)) && IsInteger(plain.vt) &&
        SUCCEEDED(VariantChangeType(&number, &plain, 0, VT_I4))) {
      *value = number.lVal;
      result = S_OK;
    }
    VariantClear(&number);
    VariantClear(&plain);
    VariantClear(&answer);
    return result;
  }

  // Reads `member`, a string, into `*text` for the caller to free (null when it cannot be read,
  // or when the player has none). The answer may be a string, a reference to one, or empty or
  // null for no string; DISP_E_TYPEMISMATCH when it is anything else.
  HRESULT FetchString(Member member, BSTR* text) {
    if (!text) return E_POINTER;
    *text = nullptr;
    VARIANT answer;
    HRESULT result = Call(object_, *binding_, member, &answer);
    if (FAILED(result)) return result;
    switch (answer.vt) {
      case VT_BSTR:
        *text = answer.bstrVal;  // moved out, so not cleared
        return S_OK;
      case VT_BSTR | VT_BYREF:
        if (answer.pbstrVal && *answer.pbstrVal) {
          *text = SysAllocStringLen(*answer.pbstrVal, SysStringLen(*answer.pbstrVal));
          result = *text ? S_OK : E_OUTOFMEMORY;
        }
        break;
      case VT_EMPTY:
      case VT_NULL:
        break;
      default:
        result = DISP_E_TYPEMISMATCH;
    }
    VariantClear(&answer);
    return result;
  }

  // Calls `member`, which hands back an object, and hands that on as a `Wrapper` in `*out`,
  // with one reference for the caller. The answer may be an IDispatch, a reference to one, or
  // an IUnknown that answers IDispatch; DISP_E_TYPEMISMATCH when it is anything else. A null
  // object comes back as `nullAnswer`.
  template <class Wrapper, class Out>
  HRESULT FetchObject(Member member, Out** out, const VARIANT* argument = nullptr,
                      HRESULT nullAnswer = E_POINTER) {
    if (!out) return E_POINTER;
    *out = nullptr;
    VARIANT answer;
    HRESULT result = Call(object_, *binding_, member, &answer, argument);
    if (FAILED(result)) return result;
    IDispatch* object = nullptr;
    switch (answer.vt) {
      case VT_DISPATCH:
        object = answer.pdispVal;  // moved out of the answer, which is not cleared
        answer.vt = VT_EMPTY;
        break;
      case VT_DISPATCH | VT_BYREF:
        object = answer.ppdispVal ? *answer.ppdispVal : nullptr;
        if (object) object->AddRef();
        break;
      case VT_UNKNOWN:
        if (answer.punkVal &&
            FAILED(answer.punkVal->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&object))))
          result = DISP_E_TYPEMISMATCH;
        break;
      default:
        result = DISP_E_TYPEMISMATCH;
    }
    VariantClear(&answer);
    if (FAILED(result)) return result;
    if (!object) return nullAnswer;
    *out = new Wrapper(object, binding_);
    return S_OK;
  }

  IDispatch* object_;
  Binding* binding_;
  LONG references_ = 1;
};

// Each operation of the lists in player/operations.h, carried out by name.
#define BY_NAME_OPERATION(Interface, Name, Kind, Argument, Answer)                         \
  HRESULT STDMETHODCALLTYPE PLAYER_OPERATION_NAME(Kind, Name)(                             \
      PLAYER_OPERATION_PARAMETERS(Argument, Answer, PLAYER_ANSWER_TYPE(Answer))) override { \
    return this->Carry(k##Interface##Name PLAYER_OPERATION_ARGUMENTS(Argument, Answer));    \
  }
#define BY_NAME_CLASS_OF(Class, Interface, Operations) \
  class Class : public ByName<Interface> {             \
   public:                                             \
    using ByName::ByName;                              \
    Operations(BY_NAME_OPERATION)                      \
  };                                                   \
  template <>                                          \
  struct ByNameClass<Interface> {                      \
    using Type = Class;                                \
  };
BY_NAME_CLASS_OF(Artwork, IITArtwork, PLAYER_ARTWORK_OPERATIONS)
BY_NAME_CLASS_OF(ArtworkCollection, IITArtworkCollection, PLAYER_ARTWORK_COLLECTION_OPERATIONS)
BY_NAME_CLASS_OF(Track, IITTrack, PLAYER_TRACK_OPERATIONS)
BY_NAME_CLASS_OF(Application, IiTunes, PLAYER_APPLICATION_OPERATIONS)
#undef BY_NAME_CLASS_OF
#undef BY_NAME_OPERATION

}  // namespace

IiTunes* BindByName(IDispatch* application) {
  Binding* binding = new Binding;
  IiTunes* player = new Application(application, binding);
  binding->Release();
  return player;
}

long ByNameObjectCount() { return liveObjects; }
