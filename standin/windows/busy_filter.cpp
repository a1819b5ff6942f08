#include "windows/busy_filter.h"

#include <cstdlib>

#include "player/com_object.h"

namespace {

// IDispatch's methods as COM numbers them in a call: after IUnknown's three, GetTypeInfoCount,
// GetTypeInfo, GetIDsOfNames, Invoke.
const WORD kInvoke = 6;

// Refuses calls by name while a spell lasts. It lives as long as the server's thread.
class BusyFilter : public ComObject<IMessageFilter> {
 public:
  explicit BusyFilter(const BusySpells& spells) : spells_(spells), nextSpell_(spells.at) {}

  DWORD STDMETHODCALLTYPE HandleInComingCall(DWORD, HTASK, DWORD,
                                             LPINTERFACEINFO call) override {
    if (!call || call->iid != IID_IDispatch) return SERVERCALL_ISHANDLED;
    const DWORD now = GetTickCount();
    if (busy_ && now - since_ < spells_.lasting) return spells_.answer;
    busy_ = false;
    if (call->wMethod != kInvoke) return SERVERCALL_ISHANDLED;
    if (nextSpell_ != 0 && carried_ + 1 == nextSpell_) {
      busy_ = true;
      since_ = now;
      nextSpell_ = spells_.every ? nextSpell_ + spells_.every : 0;
      return spells_.answer;
    }
    ++carried_;
    return SERVERCALL_ISHANDLED;
  }
  // The server makes no calls of its own.
  DWORD STDMETHODCALLTYPE RetryRejectedCall(HTASK, DWORD, DWORD) override { return ~0u; }
  DWORD STDMETHODCALLTYPE MessagePending(HTASK, DWORD, DWORD) override {
    return PENDINGMSG_WAITDEFPROCESS;
  }

 private:
  bool Answers(REFIID iid) const override { return iid == IID_IMessageFilter; }
  void LastReleased() override {}

  BusySpells spells_;
  size_t nextSpell_;    // the call that starts the next spell; 0: none is to come
  size_t carried_ = 0;  // the calls by name taken so far
  bool busy_ = false;
  DWORD since_ = 0;
};

// The number `text` up to its end or `end`, into `*number`; false when it is not one.
bool ReadNumber(const std::string& text, size_t start, size_t end, unsigned long* number) {
  const std::string digits = text.substr(start, end == std::string::npos ? end : end - start);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos)
    return false;
  *number = std::strtoul(digits.c_str(), nullptr, 10);
  return true;
}

}  // namespace

bool ReadBusySpells(const std::string& setting, BusySpells& spells) {
  const size_t first = setting.find(':');
  if (first == std::string::npos) return false;
  const std::string how = setting.substr(0, first);
  const size_t second = setting.find(':', first + 1);
  if ((how != "at" && how != "every") || second == std::string::npos) return false;
  const size_t third = setting.find(':', second + 1);
  unsigned long call = 0, lasting = 0;
  if (!ReadNumber(setting, first + 1, second, &call) || call == 0 ||
      !ReadNumber(setting, second + 1, third, &lasting))
    return false;
  if (third != std::string::npos && setting.substr(third + 1) != "retry-later") return false;
  spells.at = call;
  spells.every = how == "every" ? call : 0;
  spells.lasting = lasting;
  spells.answer = third == std::string::npos ? SERVERCALL_REJECTED : SERVERCALL_RETRYLATER;
  return true;
}

HRESULT RegisterBusyFilter(const BusySpells& spells) {
  static BusyFilter* filter = nullptr;  // kept for the process's life: COM may call it late
  if (!filter) filter = new BusyFilter(spells);
  return CoRegisterMessageFilter(filter, nullptr);
}
