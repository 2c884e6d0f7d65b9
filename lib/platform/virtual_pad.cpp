/*
 * Implements a controller bus that keeps reports in memory, and chooses the one bus the process
 * shares. In the recorder both update() overloads go through record(), which stores a report only
 * if check() passes it; targets_ and attached_ gain and lose their entries together under one
 * mutex. connect_pad_bus() makes its choice once and hands out the same object until
 * install_pad_bus() replaces or clears it.
 */
#include "lib/platform/virtual_pad.h"

#include <cstdlib>

#include "lib/common/errors.h"
#include "lib/platform/input.h"
#include "lib/platform/uinput.h"
#include "lib/platform/uinput_pad.h"

namespace corvane::platform {

std::string pad_bus_result_name(PadBusResult result) {
  switch (result) {
    case PadBusResult::None: return "VIGEM_ERROR_NONE";
    case PadBusResult::BusNotFound: return "VIGEM_ERROR_BUS_NOT_FOUND";
    case PadBusResult::InvalidTarget: return "VIGEM_ERROR_INVALID_TARGET";
    case PadBusResult::TargetUninitialized: return "VIGEM_ERROR_TARGET_UNINITIALIZED";
    case PadBusResult::TargetNotPluggedIn: return "VIGEM_ERROR_TARGET_NOT_PLUGGED_IN";
  }
  // Reached by a code without a case above; it is printed in decimal, so 0xE0000002 gives
  // "VIGEM_ERROR_3758096386".
  return "VIGEM_ERROR_" + std::to_string(static_cast<std::uint32_t>(result));
}

// --- PadRecorder -----------------------------------------------------------

PadTargetId PadRecorder::add_target(PadType type) {
  std::lock_guard lock(mu_);
  PadTargetId id = next_id_++;
  targets_[id] = type;
  // A refused target is still registered and gets an id; is_attached() then returns false and
  // updates give TargetNotPluggedIn.
  attached_[id] = !refuse_attach_;
  ++added_;
  return id;
}

bool PadRecorder::is_attached(PadTargetId target) {
  std::lock_guard lock(mu_);
  auto it = attached_.find(target);
  return it != attached_.end() && it->second;
}

// The caller must hold mu_. The result set by fail_updates() comes last, so an unknown, mismatched
// or unattached target keeps its own error. at() finds its entry because add_target() fills both
// maps.
PadBusResult PadRecorder::check(PadTargetId target, PadType type) const {
  auto it = targets_.find(target);
  if (it == targets_.end()) return PadBusResult::TargetUninitialized;
  if (it->second != type) return PadBusResult::InvalidTarget;
  if (!attached_.at(target)) return PadBusResult::TargetNotPluggedIn;
  return fail_with_;
}

// One list of variants keeps the order of reports across pads of both types.
PadBusResult PadRecorder::record(PadTargetId target, PadType type, std::variant<XusbReport, Ds4Report> report) {
  std::lock_guard lock(mu_);
  PadBusResult r = check(target, type);
  if (r == PadBusResult::None) sent_.push_back(Sent{target, std::move(report)});
  return r;
}

PadBusResult PadRecorder::update(PadTargetId target, const XusbReport& report) {
  return record(target, PadType::X360, report);
}

PadBusResult PadRecorder::update(PadTargetId target, const Ds4Report& report) {
  return record(target, PadType::DS4, report);
}

// Reports already in sent_ stay readable after the target is gone, and an unknown id is ignored.
void PadRecorder::remove_target(PadTargetId target) {
  std::lock_guard lock(mu_);
  targets_.erase(target);
  attached_.erase(target);
}

std::map<PadTargetId, PadType> PadRecorder::targets() const {
  std::lock_guard lock(mu_);
  return targets_;
}

int PadRecorder::targets_added() const {
  std::lock_guard lock(mu_);
  return added_;
}

std::vector<PadRecorder::Sent> PadRecorder::sent() const {
  std::lock_guard lock(mu_);
  return sent_;
}

// Asking for the layout a target does not have gives an empty list, since check() let none of that
// type in.
template <class Report>
std::vector<Report> PadRecorder::reports(PadTargetId target) const {
  std::lock_guard lock(mu_);
  std::vector<Report> out;
  for (const Sent& s : sent_)
    if (s.target == target && std::holds_alternative<Report>(s.report)) out.push_back(std::get<Report>(s.report));
  return out;
}

std::vector<XusbReport> PadRecorder::x360_reports(PadTargetId target) const { return reports<XusbReport>(target); }

std::vector<Ds4Report> PadRecorder::ds4_reports(PadTargetId target) const { return reports<Ds4Report>(target); }

void PadRecorder::clear_sent() {
  std::lock_guard lock(mu_);
  sent_.clear();
}

void PadRecorder::refuse_attach(bool refuse) {
  std::lock_guard lock(mu_);
  refuse_attach_ = refuse;
}

void PadRecorder::fail_updates(PadBusResult result) {
  std::lock_guard lock(mu_);
  fail_with_ = result;
}

// --- Connection ------------------------------------------------------------

namespace {
// Guards g_bus, which is null until a connection succeeds or a bus is installed.
std::mutex g_bus_mu;
std::shared_ptr<PadBus> g_bus;
}  // namespace

// The lock is held while the bus is built, so two threads calling first cannot end up with two
// buses. A throw leaves g_bus null, and the next call goes through the choice again.
std::shared_ptr<PadBus> connect_pad_bus() {
  std::lock_guard lock(g_bus_mu);
  if (g_bus) return g_bus;
  const char* forced = std::getenv("CORVANE_PAD_BUS");
  std::string choice = forced != nullptr ? forced : "";
  // A variable set to an empty text counts as unset.
  if (choice.empty()) choice = input_backend()->name() == "recorder" ? "recorder" : "uinput";
  if (choice == "recorder") {
    g_bus = std::make_shared<PadRecorder>();
  } else if (choice == "uinput") {
    g_bus = std::make_shared<UinputPadBus>(uinput_devices());  // says why not where it cannot
  } else if (choice == "none") {
    throw UnavailableError(pad_bus_result_name(PadBusResult::BusNotFound));
  } else {
    throw ValueError("CORVANE_PAD_BUS must be \"recorder\", \"uinput\" or \"none\", not \"" + choice + "\"");
  }
  return g_bus;
}

// Callers already holding the former bus keep it alive through their own shared_ptr; only later
// connections see the new one.
void install_pad_bus(std::shared_ptr<PadBus> bus) {
  std::lock_guard lock(g_bus_mu);
  g_bus = std::move(bus);
}

}  // namespace corvane::platform
