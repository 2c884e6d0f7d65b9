/*
 * Records synthetic pen and touch calls in memory, and picks the backend that the process uses for
 * them. Each of the recorder's four injection calls takes the lock and logs itself, accepted or
 * not, together with byte copies of any records it was given. Frames need a set-up call first: a
 * created device for the pen, an accepted initialisation for touch. Accepted frames then update
 * the simulated contacts and pen. The chosen backend sits in one global slot under a lock of its
 * own.
 */
#include "lib/platform/pointer_input.h"

#include <cstdlib>
#include <cstring>

#include "lib/common/errors.h"
#include "lib/platform/input.h"
#include "lib/platform/pointer_uinput.h"
#include "lib/platform/uinput.h"

namespace corvane::platform {

namespace {

// Shared by all backends that report through fail(). A successful recorder call does not reset it,
// so it is only meaningful straight after a failure.
thread_local std::uint32_t t_last_error = ERROR_SUCCESS;

// The copy stays valid after the caller reuses or frees its record.
template <class Record>
std::vector<std::uint8_t> bytes_of(const Record& record) {
  std::vector<std::uint8_t> out(sizeof(Record));
  std::memcpy(out.data(), &record, sizeof(Record));
  return out;
}

// `bytes` must come from bytes_of() with the same type, since the size read is that of Record.
// Copying, rather than casting the pointer, avoids alignment and aliasing trouble.
template <class Record>
Record record_of(const std::vector<std::uint8_t>& bytes) {
  Record out;
  std::memcpy(static_cast<void*>(&out), bytes.data(), sizeof(Record));
  return out;
}

}  // namespace

std::string error_message(std::uint32_t code) {
  switch (code) {
    case ERROR_SUCCESS: return "No error.";
    case ERROR_INVALID_HANDLE: return "The device handle is not valid.";
    case ERROR_GEN_FAILURE: return "The device did not take the input.";
    case ERROR_NOT_SUPPORTED: return "This kind of pointer device is not supported.";
    case ERROR_INVALID_PARAMETER: return "A value passed is not valid.";
    default: return "Unknown error " + std::to_string(code) + ".";
  }
}

std::uint32_t PointerInjection::last_error() const { return t_last_error; }

std::int32_t PointerInjection::fail(std::uint32_t code) {
  t_last_error = code;
  return 0;
}

// --- Recorder ----------------------------------------------------------------

bool PointerRecorder::refused(Kind kind, std::uint32_t& error) const {
  // The caller holds mu_. The kind's value is the index, so a new kind needs refusals_ to grow
  // with it.
  error = refusals_[static_cast<int>(kind)];
  return error != ERROR_SUCCESS;
}

HSYNTHETICPOINTERDEVICE PointerRecorder::create_synthetic_pointer_device(std::uint32_t pointer_type,
                                                                          std::uint32_t max_count,
                                                                          std::uint32_t mode) {
  std::lock_guard lock(mu_);
  Call call{Kind::CreateDevice, {pointer_type, max_count, mode}, {}, false};
  std::uint32_t error = ERROR_SUCCESS;
  HSYNTHETICPOINTERDEVICE device = 0;
  // Nothing is left to do in this branch: refused() has already set the error, and it takes
  // precedence over no_device_.
  if (refused(Kind::CreateDevice, error)) {
  } else if (no_device_) {
    error = ERROR_NOT_SUPPORTED;
  } else {
    // Handles count up from 1 and are not reused; 0 is left to mean failure.
    device = next_device_++;
    devices_.insert(device);
    call.accepted = true;
  }
  calls_.push_back(std::move(call));
  if (!device) fail(error);
  return device;
}

std::int32_t PointerRecorder::inject_synthetic_pointer_input(HSYNTHETICPOINTERDEVICE device,
                                                             const POINTER_TYPE_INFO* info, std::uint32_t count) {
  std::lock_guard lock(mu_);
  Call call{Kind::InjectPen, {device, count}, {}, false};
  // Copied before any check, so `info` must hold `count` records even when the call ends up
  // refused.
  for (std::uint32_t i = 0; i < count; ++i) call.records.push_back(bytes_of(info[i]));
  std::uint32_t error = ERROR_SUCCESS;
  if (!refused(Kind::InjectPen, error)) {
    // An unknown device is reported ahead of an empty frame.
    if (devices_.count(device) == 0) {
      error = ERROR_INVALID_HANDLE;
    } else if (count == 0) {
      error = ERROR_INVALID_PARAMETER;
    }
  }
  call.accepted = error == ERROR_SUCCESS;
  calls_.push_back(std::move(call));
  if (error != ERROR_SUCCESS) return fail(error);
  for (std::uint32_t i = 0; i < count; ++i) {
    // pointerInfo sits at offset 0 of both union members, so the flags are found in the same place
    // for a touch record.
    const std::int32_t flags = info[i].DUMMYUNIONNAME.penInfo.pointerInfo.pointerFlags;
    // Up wins over the other flags. Down with in-contact (0x10004) sets the contact; update
    // without it (0x20000) clears it, as for a hovering pen; a record with none of the three
    // leaves the state alone.
    if (flags & POINTER_FLAG_UP) {
      pen_in_contact_ = false;
    } else if (flags & (POINTER_FLAG_DOWN | POINTER_FLAG_UPDATE)) {
      pen_in_contact_ = (flags & POINTER_FLAG_INCONTACT) != 0;
    }
  }
  return 1;
}

std::int32_t PointerRecorder::initialize_touch_injection(std::uint32_t max_count, DWORD mode) {
  std::lock_guard lock(mu_);
  Call call{Kind::InitializeTouch, {max_count, mode}, {}, false};
  std::uint32_t error = ERROR_SUCCESS;
  // refused() runs first, so a refusal keeps its own code even when the count is bad. Counts from
  // 1 to 256 are accepted.
  if (!refused(Kind::InitializeTouch, error) && (max_count == 0 || max_count > 256)) error = ERROR_INVALID_PARAMETER;
  call.accepted = error == ERROR_SUCCESS;
  calls_.push_back(std::move(call));
  if (error != ERROR_SUCCESS) return fail(error);
  // Stays set from here on: a later failed initialisation does not undo it.
  touch_ready_ = true;
  return 1;
}

std::int32_t PointerRecorder::inject_touch_input(std::uint32_t count, const POINTER_TOUCH_INFO* contacts) {
  std::lock_guard lock(mu_);
  Call call{Kind::InjectTouch, {count}, {}, false};
  for (std::uint32_t i = 0; i < count; ++i) call.records.push_back(bytes_of(contacts[i]));
  std::uint32_t error = ERROR_SUCCESS;
  // A frame sent before a successful initialisation fails with the same code as an empty one.
  if (!refused(Kind::InjectTouch, error) && (!touch_ready_ || count == 0)) error = ERROR_INVALID_PARAMETER;
  call.accepted = error == ERROR_SUCCESS;
  calls_.push_back(std::move(call));
  if (error != ERROR_SUCCESS) return fail(error);
  for (std::uint32_t i = 0; i < count; ++i) {
    const POINTER_INFO& p = contacts[i].pointerInfo;
    // A contact missing from a frame stays down until an up record names its id.
    if (p.pointerFlags & POINTER_FLAG_UP) {
      contacts_down_.erase(p.pointerId);
    } else if (p.pointerFlags & POINTER_FLAG_INCONTACT) {
      contacts_down_.insert(p.pointerId);
    }
  }
  return 1;
}

std::vector<PointerRecorder::Call> PointerRecorder::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

// One inner vector per injection; a refused frame without contacts shows as an empty one.
std::vector<std::vector<POINTER_TOUCH_INFO>> PointerRecorder::touch_frames(bool accepted_only) const {
  std::lock_guard lock(mu_);
  std::vector<std::vector<POINTER_TOUCH_INFO>> out;
  for (const Call& call : calls_) {
    if (call.kind != Kind::InjectTouch || (accepted_only && !call.accepted)) continue;
    std::vector<POINTER_TOUCH_INFO> frame;
    for (const auto& bytes : call.records) frame.push_back(record_of<POINTER_TOUCH_INFO>(bytes));
    out.push_back(std::move(frame));
  }
  return out;
}

// Unlike touch_frames(), the result is flat: injections of one and of three records give four
// entries.
std::vector<POINTER_TYPE_INFO> PointerRecorder::pen_frames(bool accepted_only) const {
  std::lock_guard lock(mu_);
  std::vector<POINTER_TYPE_INFO> out;
  for (const Call& call : calls_) {
    if (call.kind != Kind::InjectPen || (accepted_only && !call.accepted)) continue;
    for (const auto& bytes : call.records) out.push_back(record_of<POINTER_TYPE_INFO>(bytes));
  }
  return out;
}

// Empties the log only. Devices, contacts, the pen state and refusals stay as they were.
void PointerRecorder::clear() {
  std::lock_guard lock(mu_);
  calls_.clear();
}

std::set<std::uint32_t> PointerRecorder::contacts_down() const {
  std::lock_guard lock(mu_);
  return contacts_down_;
}

bool PointerRecorder::pen_in_contact() const {
  std::lock_guard lock(mu_);
  return pen_in_contact_;
}

void PointerRecorder::refuse(Kind kind, std::uint32_t error) {
  std::lock_guard lock(mu_);
  // Holds for all later calls of the kind until set again; one failure does not use it up.
  refusals_[static_cast<int>(kind)] = error;
}

// Devices already created go on working.
void PointerRecorder::give_no_device(bool none) {
  std::lock_guard lock(mu_);
  no_device_ = none;
}

// --- Backend choice ------------------------------------------------------------

namespace {
std::mutex g_backend_mu;
std::shared_ptr<PointerInjection> g_backend;
}  // namespace

std::shared_ptr<PointerInjection> pointer_injection() {
  // Held through the whole choice, so two threads cannot each make a backend. The mutex is not
  // recursive: nothing called from here may call pointer_injection() again.
  std::lock_guard lock(g_backend_mu);
  if (g_backend) return g_backend;
  const char* forced = std::getenv("CORVANE_POINTER_INJECTION");
  std::string choice = forced != nullptr ? forced : "";
  // An empty variable counts as unset.
  if (choice.empty()) choice = input_backend()->name() == "recorder" ? "recorder" : "uinput";
  if (choice == "recorder") {
    g_backend = std::make_shared<PointerRecorder>();
  } else if (choice == "uinput") {
    g_backend = std::make_shared<UinputPointerInjection>(uinput_devices(), desktop_size());
  } else if (choice == "none") {
    // Throwing leaves g_backend null, so the next call reads the variable afresh.
    throw UnavailableError("CORVANE_POINTER_INJECTION is \"none\"");
  } else {
    throw ValueError("CORVANE_POINTER_INJECTION must be \"recorder\", \"uinput\" or \"none\", not \"" + choice +
                     "\"");
  }
  return g_backend;
}

void install_pointer_injection(std::shared_ptr<PointerInjection> backend) {
  std::lock_guard lock(g_backend_mu);
  // Callers that hold the old backend keep it alive and go on using it. If there are none, it is
  // destroyed here under the lock, so its destructor must not call pointer_injection().
  g_backend = std::move(backend);
}

}  // namespace corvane::platform
