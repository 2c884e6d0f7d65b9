/*
 * Keeps one pen record alive as long as the object and replays it, edited in place, as synthetic
 * pen frames. What an operation does not write carries over from the one before, so the flags left
 * by one call decide what the next update_pen_info sends. A stroke runs pendown, updates, penup.
 * The mutex covers each edit together with its injection, while the cursor callback runs only
 * after it is released.
 */
#include "lib/drivers/windows/pen.h"

#include "lib/drivers/windows/mouse.h"
#include "lib/logger.h"

namespace corvane {

using namespace platform;

namespace {

constexpr std::int32_t DOWN_FLAGS = POINTER_FLAG_DOWN | POINTER_FLAG_INRANGE | POINTER_FLAG_INCONTACT;
constexpr std::int32_t UPDATE_FLAGS = POINTER_FLAG_UPDATE | POINTER_FLAG_INRANGE | POINTER_FLAG_INCONTACT;

// The record's unsigned field takes the value modulo 2^32, as a negative
// pressure's two's complement.
std::uint32_t stored_pressure(long long pressure) { return static_cast<std::uint32_t>(pressure); }

}  // namespace

Pen::Pen(CursorMove cursor_move, std::shared_ptr<PointerInjection> injection)
    : cursor_move_(std::move(cursor_move)), injection_(injection ? std::move(injection) : pointer_injection()) {
  // The pen's cursor moves land anywhere, corners included: the game path's
  // corner fail-safe would refuse them there.
  WindowsMouse::set_fail_safe(false);
  // The structs are filled from the inside out because each assignment copies: a field set on
  // pointer_info after it has gone into pen_info would not reach the live record.
  POINTER_INFO pointer_info;
  pointer_info.pointerType = PT_PEN;
  pointer_info.pointerId = 0;
  pointer_info.ptPixelLocation = POINT{950, 540};
  POINTER_PEN_INFO pen_info;
  pen_info.pointerInfo = pointer_info;
  pen_info.penFlags = PEN_FLAG_NONE;
  pen_info.penMask = PEN_MASK_PRESSURE;
  pen_info.pressure = 1000;
  pointerTypeInfo_.type = PT_PEN;
  pointerTypeInfo_.DUMMYUNIONNAME.penInfo = pen_info;
  dev_ = injection_->create_synthetic_pointer_device(PT_PEN, 1, POINTER_FEEDBACK_DEFAULT);
  if (dev_ == 0) {
    // Every pen frame would fail unnoticed; say so once, now.
    print_line("Failed to create the synthetic pen device: " + error_message(injection_->last_error()));
  }
}

template <class Write>
std::int32_t Pen::write_and_inject(Write write) {
  // One lock spans the edit and the injection, so no other thread's point or flags can slip into
  // the frame. The mutex is not recursive: `write` must not call back into a locking method of the
  // pen.
  std::lock_guard lock(mu_);
  write(pointerTypeInfo_.DUMMYUNIONNAME.penInfo);
  return injection_->inject_synthetic_pointer_input(dev_, &pointerTypeInfo_, 1);
}

void Pen::pentap(PenPoint point, long long pressure, bool erase) {
  std::uint32_t error = ERROR_SUCCESS;
  const bool done = write_and_inject([&](POINTER_PEN_INFO& pen) {
    pen.penFlags = erase ? PEN_FLAG_ERASER : PEN_FLAG_NONE;
    pen.pointerInfo.ptPixelLocation = POINT{point.x, point.y};
    pen.pressure = stored_pressure(pressure);
    pen.penMask = PEN_MASK_PRESSURE;
    // The record stays marked as in contact after this frame, so in_contact() holds until penup.
    pen.pointerInfo.pointerFlags = UPDATE_FLAGS;
  }) != 0;
  if (!done) error = injection_->last_error();
  print_line(done ? "Pen Down Succeeded!" : "Failed with Error: " + error_message(error));
  mousejiggle(point);
}

void Pen::pendown(PenPoint point, long long pressure, bool erase) {
  // Locks by hand instead of using write_and_inject, because the flags change again after the
  // injection. If the lock were dropped in between, another thread's update_pen_info could send a
  // second DOWN frame.
  std::lock_guard lock(mu_);
  POINTER_PEN_INFO& pen = pointerTypeInfo_.DUMMYUNIONNAME.penInfo;
  pen.penFlags = erase ? PEN_FLAG_ERASER : PEN_FLAG_NONE;
  pen.pointerInfo.ptPixelLocation = POINT{point.x, point.y};
  pen.pressure = stored_pressure(pressure);
  pen.penMask = PEN_MASK_PRESSURE;
  pen.pointerInfo.pointerFlags = DOWN_FLAGS;
  injection_->inject_synthetic_pointer_input(dev_, &pointerTypeInfo_, 1);
  // Armed, without a frame of its own: the next update continues the stroke.
  pen.pointerInfo.pointerFlags = UPDATE_FLAGS;
}

// Leaves the flags alone, so its effect depends on the call before: after pendown it continues the
// stroke, after penup it sends another UP frame at the new point.
void Pen::update_pen_info(PenPoint point, long long pressure) {
  write_and_inject([&](POINTER_PEN_INFO& pen) {
    pen.pressure = stored_pressure(pressure);
    pen.pointerInfo.ptPixelLocation = POINT{point.x, point.y};
  });
}

void Pen::rightClickDrag(PenPoint point, long long pressure) {
  write_and_inject([&](POINTER_PEN_INFO& pen) {
    // Sets the flags itself, so unlike update_pen_info it sends a contact frame whatever came
    // before. The eraser choice is not touched.
    pen.pointerInfo.pointerFlags = UPDATE_FLAGS;
    pen.pressure = stored_pressure(pressure);
    pen.pointerInfo.ptPixelLocation = POINT{point.x, point.y};
  });
}

void Pen::penup(PenPoint point) {
  // The point in the record stays: the pen lifts where the last frame left it.
  write_and_inject([](POINTER_PEN_INFO& pen) { pen.pointerInfo.pointerFlags = POINTER_FLAG_UP; });
  print_line("released pen");
  // `point` steers only the cursor, and only once the lift has been injected.
  mousejiggle(point);
}

void Pen::mousejiggle(PenPoint point) { cursor_move_(point.x, point.y); }

POINTER_PEN_INFO Pen::pen_record() const {
  std::lock_guard lock(mu_);
  return pointerTypeInfo_.DUMMYUNIONNAME.penInfo;
}

// Answers from the record's flags without asking the system. Fresh flags of 0 give false, the
// armed flags after pendown give true, and the lone UP after penup gives false.
bool Pen::in_contact() const {
  std::lock_guard lock(mu_);
  const std::int32_t flags = pointerTypeInfo_.DUMMYUNIONNAME.penInfo.pointerInfo.pointerFlags;
  return (flags & POINTER_FLAG_INCONTACT) != 0 && (flags & POINTER_FLAG_UP) == 0;
}

}  // namespace corvane
