#pragma once
// One hand (a landmark set that knows its side) and the pair of hands of a
// person, reachable by Side, by 0 and 1, or by "left" and "right".

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/modules/landmarks.h"
#include "lib/modules/side.h"

namespace corvane {

class Hand : public Landmarks {
 public:
  // Holds its own copy of the entries of `data`.
  explicit Hand(Side side, PointMap data = {}) : Landmarks(std::move(data)), side(side) {}

  Side side;

 protected:
  std::string kind_name() const override { return "Hand"; }
};

using HandPtr = std::shared_ptr<Hand>;

class Hands {
 public:
  // Missing hands are new empty hands of their side.
  explicit Hands(std::optional<Side> dominant = std::nullopt, HandPtr left = nullptr, HandPtr right = nullptr);

  // From a JSON object that may hold "left" and "right", each a mapping of
  // point name to [x, y, z]; a missing, null or empty entry gives an empty hand.
  static Hands from_dict(const Json& data);
  // From the two point mappings directly (nullopt for a hand not seen).
  static Hands from_points(std::optional<PointMap> left, std::optional<PointMap> right);

  const HandPtr& left() const { return left_; }
  const HandPtr& right() const { return right_; }

  // The stored hand itself. ValueError "Invalid key: ..." for any other key.
  const HandPtr& operator[](Side key) const { return field(hand_to_attribute(key)); }
  const HandPtr& operator[](int key) const { return field(hand_to_attribute(key)); }
  const HandPtr& operator[](std::string_view key) const { return field(hand_to_attribute(key)); }
  void set(Side key, HandPtr hand) { field(hand_to_attribute(key)) = std::move(hand); }
  void set(int key, HandPtr hand) { field(hand_to_attribute(key)) = std::move(hand); }
  void set(std::string_view key, HandPtr hand) { field(hand_to_attribute(key)) = std::move(hand); }

  // "left" or "right" for a key; ValueError "Invalid key: <key>" otherwise.
  static std::string hand_to_attribute(Side key);
  static std::string hand_to_attribute(int key);
  static std::string hand_to_attribute(std::string_view key);

  // With no dominant side: the right hand if it holds points, else the left.
  const HandPtr& dominant() const;
  void set_dominant(std::optional<Side> side) { dominant_ = side; }
  const HandPtr& non_dominant() const;

  // Left first, then right; always both.
  std::array<HandPtr, 2> hands() const { return {left_, right_}; }
  // True when either hand holds points.
  explicit operator bool() const;

  std::string str() const;

 private:
  const HandPtr& field(const std::string& name) const { return name == "left" ? left_ : right_; }
  HandPtr& field(const std::string& name) { return name == "left" ? left_ : right_; }

  std::optional<Side> dominant_;
  HandPtr left_;
  HandPtr right_;
};

using HandsPtr = std::shared_ptr<Hands>;

}  // namespace corvane
