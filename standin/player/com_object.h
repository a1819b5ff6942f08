// Reference counting and QueryInterface, written once for every COM object of the stand-in
// player's: its player objects and, on Windows, its automation objects.
#pragma once

#include <atomic>

#include <windows.h>
#include <objbase.h>

// An object that answers `Interface`, IUnknown and whatever else `Answers` accepts. It is made
// with one reference; when the last is released, `LastReleased` says what becomes of it
// (deleted, unless it says otherwise). A Release with no reference left (possible only for an
// object kept after its release) goes to `ReleasedOnceTooOften`.
template <class Interface>
class ComObject : public Interface {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    if (iid != IID_IUnknown && !Answers(iid)) {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    *object = static_cast<Interface*>(this);
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    if (references_ == 0) {
      ReleasedOnceTooOften();
      return 0;
    }
    const ULONG left = --references_;
    if (left == 0) LastReleased();
    return left;
  }

 protected:
  virtual ~ComObject() = default;
  // Whether the object answers `iid`, besides IUnknown.
  virtual bool Answers(REFIID iid) const = 0;
  virtual void LastReleased() { delete this; }
  virtual void ReleasedOnceTooOften() {}
  // Whether every reference is released.
  bool Released() const { return references_ == 0; }

 private:
  std::atomic<ULONG> references_{1};
};
