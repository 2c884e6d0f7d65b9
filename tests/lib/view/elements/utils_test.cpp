/*
 * Checks the picture helpers on small matrices whose results can be worked out by hand.
 * overlay_image gets the closest look: first where it writes, then what it writes, and last
 * against a slow reference built from split_image_channels and alpha_blend. The others cover
 * resizing, opacity and the brightened look of a triggered skin. Results are compared exactly,
 * because fractions are cut off and a rounding change of one step must show.
 */
#include "lib/view/elements/utils.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "lib/common/errors.h"

namespace corvane::utils {
namespace {

cv::Mat bgra(int rows, int cols, cv::Scalar v) { return cv::Mat(rows, cols, CV_8UC4, v); }
cv::Mat bgr(int rows, int cols, cv::Scalar v) { return cv::Mat(rows, cols, CV_8UC3, v); }

// Size and type are compared first, since cv::norm raises an error for matrices that differ in
// either. A maximum difference of 0 means every channel is equal.
bool same(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

TEST(OverlayImage, PlacementIsClippedToTheBackground) {
  cv::Mat bg = bgr(6, 8, cv::Scalar(1, 1, 1));
  cv::Mat fg(2, 10, CV_8UC3);
  // Each column holds its own index as its value, so a pixel in the result tells which foreground
  // column it came from.
  for (int c = 0; c < 10; ++c) fg.col(c).setTo(cv::Scalar(c, c, c));

  // Wholly outside: untouched, and the result is the background itself.
  for (cv::Point p : {cv::Point(8, 0), cv::Point(0, 6), cv::Point(-10, 0), cv::Point(0, -2), cv::Point(1 << 30, 1)}) {
    cv::Mat copy = bg.clone();
    // The same data pointer shows that the caller's matrix is returned, not a copy.
    EXPECT_EQ(overlay_image(copy, fg, p.x, p.y).data, copy.data);
    EXPECT_TRUE(same(copy, bg)) << p;
  }

  // x = -4: background columns 0..5 get foreground columns 4..9.
  cv::Mat left = bg.clone();
  overlay_image(left, fg, -4, 1);
  for (int c = 0; c < 6; ++c) EXPECT_EQ(left.at<cv::Vec3b>(1, c)[0], c + 4) << c;
  // The foreground ends at column -4 + 10 = 6, so column 6 keeps the background; row 0 does too,
  // because y is 1.
  EXPECT_EQ(left.at<cv::Vec3b>(1, 6)[0], 1);
  EXPECT_EQ(left.at<cv::Vec3b>(0, 0)[0], 1);

  // Larger than the background at (0, 0): only its top-left part, cut at the edges.
  cv::Mat big = bgr(20, 20, cv::Scalar(200, 100, 50));
  cv::Mat all = bg.clone();
  overlay_image(all, big, 0, 0);
  EXPECT_TRUE(same(all, bgr(6, 8, cv::Scalar(200, 100, 50))));
}

TEST(OverlayImage, BlendsWithTruncationAgainstExpectedPixels) {
  // Each case is one pixel; the expected values were worked out by hand and
  // differ from rounded results where truncation matters.
  struct Case {
    const char* what;
    cv::Mat fg, bg, expected;
  };
  // A foreground with 3 channels counts as opaque and makes the alpha 255. Where both alphas are 0
  // the result is 0 in colour as well, not the background's 50, 60, 70. In the last case the blue
  // is 128 / 0.627 = 204.2, because the colour is divided by the combined alpha.
  const Case cases[] = {
      {"opaque foreground replaces", bgra(1, 1, {7, 8, 9, 255}), bgr(1, 1, {200, 200, 200}), bgr(1, 1, {7, 8, 9})},
      {"transparent foreground keeps", bgra(1, 1, {7, 8, 9, 0}), bgr(1, 1, {200, 100, 50}), bgr(1, 1, {200, 100, 50})},
      {"white at 128 over black", bgra(1, 1, {255, 255, 255, 128}), bgr(1, 1, {0, 0, 0}), bgr(1, 1, {128, 128, 128})},
      // 84.51, 51.37, 37.84: rounding would give 85 and 38
      {"alpha 100 truncates", bgra(1, 1, {200, 100, 50, 100}), bgr(1, 1, {10, 20, 30}), bgr(1, 1, {84, 51, 37})},
      {"opaque on 4 channels", bgra(1, 1, {7, 8, 9, 255}), bgra(1, 1, {1, 2, 3, 40}), bgra(1, 1, {7, 8, 9, 255})},
      {"both transparent", bgra(1, 1, {7, 8, 9, 0}), bgra(1, 1, {50, 60, 70, 0}), bgra(1, 1, {0, 0, 0, 0})},
      {"3 channels on 4", bgr(1, 1, {7, 8, 9}), bgra(1, 1, {1, 2, 3, 10}), bgra(1, 1, {7, 8, 9, 255})},
      // alpha 0.627 -> 159.87 -> 159; red 50.84 -> 50
      {"two alphas combine", bgra(1, 1, {255, 0, 0, 128}), bgra(1, 1, {0, 0, 255, 64}), bgra(1, 1, {204, 0, 50, 159})},
  };
  for (const auto& c : cases) {
    // The overlay writes into its background, and copying a Mat shares the pixels, so the case is
    // cloned to stay unchanged.
    cv::Mat bg = c.bg.clone();
    overlay_image(bg, c.fg, 0, 0);
    EXPECT_TRUE(same(bg, c.expected)) << c.what << ": " << bg << " expected " << c.expected;
  }
}

TEST(OverlayImage, EqualsSplitBlendClipTruncate) {
  // The fixed seed repeats the same pictures on each run, so a failure can be reproduced.
  cv::RNG rng(7);
  for (int bg_ch : {3, 4}) {
    for (int fg_ch : {3, 4}) {
      cv::Mat bg(9, 11, CV_8UC(bg_ch)), fg(5, 6, CV_8UC(fg_ch));
      rng.fill(bg, cv::RNG::UNIFORM, 0, 256);
      rng.fill(fg, cv::RNG::UNIFORM, 0, 256);
      if (fg_ch == 4) {  // the opaque and the transparent shortcuts too
        // These pixels lie in rows 2 to 4, the part still visible after the shift by -2; in rows 0
        // or 1 they would be clipped and test nothing.
        fg.at<cv::Vec4b>(2, 0)[3] = 0;
        fg.at<cv::Vec4b>(3, 1)[3] = 255;
        fg.at<cv::Vec4b>(4, 5)[3] = 0;
      }
      // This background pixel lies under foreground pixel (3, 1), made opaque above when the
      // foreground has 4 channels, so an opaque pixel meets a fully transparent one.
      if (bg_ch == 4) bg.at<cv::Vec4b>(1, 4)[3] = 0;
      cv::Mat fast = bg.clone();
      overlay_image(fast, fg, 3, -2);

      // At (3, -2) the 6 x 5 foreground loses its top two rows, so its rows 2 to 4 land on
      // background rows 0 to 2, in columns 3 to 8.
      cv::Mat window = bg(cv::Rect(3, 0, 6, 3));
      auto [fc, fa] = split_image_channels(fg(cv::Rect(0, 2, 6, 3)));
      auto [bc, ba] = split_image_channels(window);
      auto [oc, oa] = alpha_blend(fc, fa, bc, ba);
      cv::Mat slow = bg.clone();
      for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 6; ++c) {
          uint8_t* p = slow.ptr<uint8_t>(r) + (c + 3) * bg_ch;
          // The blend works in floats with colours up to 255 and alpha up to 1. Clamping comes
          // before the cast because converting an out-of-range float to uint8_t is undefined, and
          // the cast itself cuts off the fraction.
          for (int k = 0; k < 3; ++k) p[k] = static_cast<uint8_t>(std::clamp(oc.at<cv::Vec3f>(r, c)[k], 0.0f, 255.0f));
          if (bg_ch == 4) p[3] = static_cast<uint8_t>(std::clamp(oa.at<float>(r, c), 0.0f, 1.0f) * 255.0f);
        }
      }
      EXPECT_TRUE(same(fast, slow)) << bg_ch << " " << fg_ch;
    }
  }
  cv::Mat gray(2, 2, CV_8UC1), bg = bgr(2, 2, {0, 0, 0});
  EXPECT_THROW(overlay_image(bg, gray), ValueError);
  EXPECT_THROW(split_image_channels(gray), ValueError);
}

TEST(Resize, FitsInsideTheBoxKeepingTheAspectRatio) {
  cv::Mat wide = bgra(100, 200, {1, 2, 3, 4}), tall = bgra(200, 100, {1, 2, 3, 4});
  EXPECT_EQ(resize(wide, 50).size(), cv::Size(50, 50));
  // The smaller scale wins: 50 / 200 = 0.25 turns 200 x 100 into 50 x 25. Without the flag the
  // picture is stretched to the full box.
  EXPECT_EQ(resize(wide, 50, true).size(), cv::Size(50, 25));
  EXPECT_EQ(resize(tall, cv::Size(50, 50), true).size(), cv::Size(25, 50));
  EXPECT_EQ(resize(wide, cv::Size(40, 20), true).size(), cv::Size(40, 20));
  EXPECT_EQ(resize(wide, 50).channels(), 4);
  EXPECT_THROW(resize(bgra(1, 300, {0, 0, 0, 0}), 80, true), ValueError);  // 80 x 0
  EXPECT_THROW(resize(wide, 0, true), ValueError);
}

TEST(ChangeOpacity, ScalesAlphaAndRefusesOutOfRange) {
  cv::Mat half = change_opacity(bgr(2, 2, {10, 20, 30}), 0.5);
  // A picture without alpha counts as opaque and gains a fourth channel: 255 x 0.5 = 127.5, cut to
  // 127.
  EXPECT_TRUE(same(half, bgra(2, 2, {10, 20, 30, 127})));
  cv::Mat skin = bgra(1, 2, {1, 2, 3, 200});
  // An opacity of 1 must return even this small alpha exactly; a product slightly below 3 would be
  // cut to 2.
  skin.at<cv::Vec4b>(0, 1)[3] = 3;
  EXPECT_TRUE(same(change_opacity(skin, 1.0), skin));
  EXPECT_TRUE(same(change_opacity(skin, 0.0), bgra(1, 2, {1, 2, 3, 0})));
  // NaN needs its own case because every ordered comparison with it is false, so a test for below
  // 0 or above 1 would let it through.
  for (double bad : {1.5, -0.1, std::nan("")}) {
    try {
      change_opacity(skin, bad);
      ADD_FAILURE() << bad;
    } catch (const ValueError& e) {
      EXPECT_STREQ(e.what(), "Opacity must be between 0 and 1.");
    }
  }
}

TEST(TriggeredVariant, BrightensAndWhitensOnlyVisiblePixels) {
  cv::Mat skin(1, 4, CV_8UC4);
  skin.at<cv::Vec4b>(0, 0) = {100, 100, 100, 255};
  skin.at<cv::Vec4b>(0, 1) = {0, 0, 0, 255};
  skin.at<cv::Vec4b>(0, 2) = {255, 255, 255, 255};
  skin.at<cv::Vec4b>(0, 3) = {100, 100, 100, 0};
  cv::Mat out = create_triggered_variant(skin);
  // 100 is brightened to 120, then 25.5 of white gives 145.5, cut to 145. Black gains only the
  // white part and becomes 25, and white stays at its limit of 255.
  EXPECT_EQ(out.at<cv::Vec4b>(0, 0), cv::Vec4b(145, 145, 145, 255));
  EXPECT_EQ(out.at<cv::Vec4b>(0, 1), cv::Vec4b(25, 25, 25, 255));
  EXPECT_EQ(out.at<cv::Vec4b>(0, 2), cv::Vec4b(255, 255, 255, 255));
  EXPECT_EQ(out.at<cv::Vec4b>(0, 3), cv::Vec4b(100, 100, 100, 0));  // neither brightened nor whitened

  cv::Mat three = create_triggered_variant(bgr(1, 1, {100, 100, 100}));
  EXPECT_EQ(three.type(), CV_8UC4);
  EXPECT_EQ(three.at<cv::Vec4b>(0, 0), cv::Vec4b(145, 145, 145, 255));
  // A colour: value 200 -> 240 keeps the hue; white adds 25.5 per channel, truncated.
  cv::Mat red = create_triggered_variant(bgr(1, 1, {0, 0, 200}));
  // Red reaches 240 + 25.5 = 265.5 and is held at 255, while the two empty channels get 25.
  EXPECT_EQ(red.at<cv::Vec4b>(0, 0), cv::Vec4b(25, 25, 255, 255));
}

}  // namespace
}  // namespace corvane::utils
