/*
 * Prepares small pictures and composites them onto a frame. Pictures are loaded as BGRA, then
 * resized, turned, faded or given a pressed look, each step returning its result as a matrix, and
 * overlay_image finally writes them into the background. split_image_channels and alpha_blend do
 * the same blend on whole float planes, so a change to the formula in one place has to be made in
 * the other too. Unsuitable input is reported by exception before any pixel is written.
 */
#include "lib/view/elements/utils.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "lib/common/errors.h"
#include "lib/view/elements/view_element.h"

namespace corvane::utils {

namespace {

// The pixel loops step through rows as bytes, 3 or 4 to a pixel, so another depth or channel count
// would make them read the wrong memory.
void require_colour_image(const cv::Mat& image, const char* what) {
  if (image.empty() || image.depth() != CV_8U || (image.channels() != 3 && image.channels() != 4)) {
    throw ValueError(std::string(what) + " must be an 8-bit image with 3 or 4 channels");
  }
}

// Float to 8 bits the way the blend stores results: clipped, then truncated.
inline uint8_t clip_truncate(float v) {
  // Clipping has to come first, because converting a float outside 0..255 to uint8_t is undefined.
  // 254.9 becomes 254, and 300 becomes 255.
  v = std::min(std::max(v, 0.0f), 255.0f);
  return static_cast<uint8_t>(v);
}

// Keeps the division defined where both layers are fully transparent: the numerator is then 0 as
// well, so the colour comes out as 0.
constexpr float ALPHA_FLOOR = 1e-6f;

}  // namespace

std::pair<cv::Mat, cv::Mat> split_image_channels(const cv::Mat& image) {
  require_colour_image(image, "image");
  cv::Mat colour, alpha;
  if (image.channels() == 4) {
    std::vector<cv::Mat> planes;
    cv::split(image, planes);
    cv::Mat bgr;
    // Only the first three planes are merged, which keeps alpha out of the colour matrix. Colour
    // stays on 0..255 and alpha alone is scaled to 0..1, as alpha_blend expects.
    cv::merge(std::vector<cv::Mat>{planes[0], planes[1], planes[2]}, bgr);
    bgr.convertTo(colour, CV_32F);
    planes[3].convertTo(alpha, CV_32F);
    alpha /= 255.0f;  // float32 division, as the blend's working form
  } else {
    image.convertTo(colour, CV_32F);
    alpha = cv::Mat::ones(image.rows, image.cols, CV_32F);
  }
  return {colour, alpha};
}

std::pair<cv::Mat, cv::Mat> alpha_blend(const cv::Mat& fg_color, const cv::Mat& fg_alpha, const cv::Mat& bg_color,
                                        const cv::Mat& bg_alpha) {
  if (fg_color.type() != CV_32FC3 || bg_color.type() != CV_32FC3 || fg_alpha.type() != CV_32FC1 ||
      bg_alpha.type() != CV_32FC1 || fg_color.size() != bg_color.size() || fg_alpha.size() != fg_color.size() ||
      bg_alpha.size() != fg_color.size()) {
    throw ValueError("alpha_blend needs float colour and alpha planes of one size");
  }
  cv::Mat out_color(fg_color.size(), CV_32FC3), out_alpha(fg_color.size(), CV_32FC1);
  for (int r = 0; r < fg_color.rows; ++r) {
    const float* fc = fg_color.ptr<float>(r);
    const float* fa = fg_alpha.ptr<float>(r);
    const float* bc = bg_color.ptr<float>(r);
    const float* ba = bg_alpha.ptr<float>(r);
    float* oc = out_color.ptr<float>(r);
    float* oa = out_alpha.ptr<float>(r);
    for (int c = 0; c < fg_color.cols; ++c) {
      // The background counts only through what the foreground lets by. Foreground 200 at alpha
      // 0.5 over background 100 at alpha 0.5 gives a = 0.5 + 0.25 = 0.75 and a colour of (100 +
      // 25) / 0.75, about 166.7. Dividing by a keeps the colour straight rather than
      // premultiplied.
      float rest = 1.0f - fa[c];
      float a = fa[c] + ba[c] * rest;
      float den = std::max(a, ALPHA_FLOOR);
      for (int k = 0; k < 3; ++k) oc[3 * c + k] = (fc[3 * c + k] * fa[c] + bc[3 * c + k] * ba[c] * rest) / den;
      oa[c] = a;
    }
  }
  return {out_color, out_alpha};
}

cv::Mat& overlay_image(cv::Mat& background, const cv::Mat& foreground, int x, int y) {
  require_colour_image(background, "background");
  require_colour_image(foreground, "foreground");
  const int bg_h = background.rows, bg_w = background.cols;
  const int fg_h = foreground.rows, fg_w = foreground.cols;
  // 64-bit so that far-off positions cannot overflow the window arithmetic.
  const long long x1 = std::max<long long>(x, 0), y1 = std::max<long long>(y, 0);
  const long long x2 = std::min<long long>(static_cast<long long>(x) + fg_w, bg_w);
  const long long y2 = std::min<long long>(static_cast<long long>(y) + fg_h, bg_h);
  // A negative position skips that many foreground pixels. With x = -10 and a foreground 40 wide
  // on a large enough background, x1 is 0, x2 is 30 and fx1 is 10, so foreground columns 10 to 39
  // land on background columns 0 to 29.
  const long long fx1 = std::max<long long>(0, -static_cast<long long>(x));
  const long long fy1 = std::max<long long>(0, -static_cast<long long>(y));
  const long long fx2 = fx1 + (x2 - x1), fy2 = fy1 + (y2 - y1);
  // A foreground wholly outside the background leaves an empty window, which is no error: the
  // background comes back unchanged.
  if (x1 >= x2 || y1 >= y2 || fx1 >= fx2 || fy1 >= fy2) return background;

  // The same float32 steps as split_image_channels + alpha_blend, pixel by
  // pixel over the window only, written straight back.
  const int fg_ch = foreground.channels(), bg_ch = background.channels();
  const int rows = static_cast<int>(y2 - y1), cols = static_cast<int>(x2 - x1);
  for (int r = 0; r < rows; ++r) {
    const uint8_t* f = foreground.ptr<uint8_t>(static_cast<int>(fy1) + r) + fx1 * fg_ch;
    uint8_t* b = background.ptr<uint8_t>(static_cast<int>(y1) + r) + x1 * bg_ch;
    for (int c = 0; c < cols; ++c, f += fg_ch, b += bg_ch) {
      // Exact shortcuts of the formula below: an opaque pixel gives its own
      // colour (and alpha 1); a transparent one over an opaque background
      // leaves it as it is.
      if (fg_ch == 3 || f[3] == 255) {
        b[0] = f[0], b[1] = f[1], b[2] = f[2];
        if (bg_ch == 4) b[3] = 255;
        continue;
      }
      if (f[3] == 0 && bg_ch == 3) continue;
      // Reached by partly transparent pixels, and by fully transparent ones over a 4-channel
      // background. Foreground 200 with alpha byte 128 over an opaque 100 gives fa of about 0.502
      // and a result of about 150.2, stored as 150.
      float fa = static_cast<float>(f[3]) / 255.0f;
      float ba = bg_ch == 4 ? static_cast<float>(b[3]) / 255.0f : 1.0f;
      float rest = 1.0f - fa;
      float a = fa + ba * rest;
      float den = std::max(a, ALPHA_FLOOR);
      for (int k = 0; k < 3; ++k) {
        b[k] = clip_truncate((static_cast<float>(f[k]) * fa + static_cast<float>(b[k]) * ba * rest) / den);
      }
      if (bg_ch == 4) b[3] = static_cast<uint8_t>(std::min(std::max(a, 0.0f), 1.0f) * 255.0f);
    }
  }
  return background;
}

cv::Mat resize(const cv::Mat& im, cv::Size size, bool keep_aspect_ratio) {
  if (im.empty()) throw ValueError("cannot resize an empty image");
  if (keep_aspect_ratio) {
    double aspect = static_cast<double>(im.cols) / static_cast<double>(im.rows);
    if (size.height == 0) throw ValueError("cannot fit an image into a size of height 0");
    double box = static_cast<double>(size.width) / static_cast<double>(size.height);
    // An image wider in shape than the box is limited by its width, otherwise by its height. 200 x
    // 100 fitted into 50 x 50 has aspect 2 against 1 and becomes 50 x 25.
    if (aspect > box) {
      size = {size.width, static_cast<int>(size.width / aspect)};
    } else {
      size = {static_cast<int>(size.height * aspect), size.height};
    }
  }
  // This check follows the fitting because truncation can bring a side to 0: 1000 x 10 fitted into
  // 50 x 50 would get a height of 0.5, so 0, and is refused.
  if (size.width < 1 || size.height < 1) {
    throw ValueError("cannot resize an image to " + std::to_string(size.width) + " x " + std::to_string(size.height));
  }
  cv::Mat out;
  cv::resize(im, out, size, 0, 0, cv::INTER_AREA);
  return out;
}

cv::Mat resize(const cv::Mat& im, int size, bool keep_aspect_ratio) {
  return resize(im, cv::Size(size, size), keep_aspect_ratio);
}

cv::Mat change_opacity(const cv::Mat& im, double opacity) {
  require_colour_image(im, "image");
  // Written as a negated range test so that NaN, which fails both comparisons, is refused too.
  if (!(opacity >= 0.0 && opacity <= 1.0)) throw ValueError("Opacity must be between 0 and 1.");
  cv::Mat out;
  if (im.channels() == 3) {
    cv::cvtColor(im, out, cv::COLOR_BGR2BGRA);  // opaque alpha
  } else {
    // A cv::Mat assignment would share the pixels, and the loop below would then fade the caller's
    // image.
    out = im.clone();
  }
  for (int r = 0; r < out.rows; ++r) {
    uint8_t* p = out.ptr<uint8_t>(r);
    for (int c = 0; c < out.cols; ++c) {
      // The product is truncated, so alpha 255 at opacity 0.5 becomes 127.
      double a = static_cast<double>(p[4 * c + 3]) * opacity;
      p[4 * c + 3] = static_cast<uint8_t>(std::min(std::max(a, 0.0), 255.0));
    }
  }
  return out;
}

cv::Mat create_triggered_variant(const cv::Mat& image, double brightness_increase, double overlay_strength) {
  require_colour_image(image, "image");
  std::vector<cv::Mat> planes;
  cv::split(image, planes);
  cv::Mat alpha = image.channels() == 4 ? planes[3] : cv::Mat(image.rows, image.cols, CV_8U, cv::Scalar(255));
  cv::Mat bgr, hsv;
  cv::merge(std::vector<cv::Mat>{planes[0], planes[1], planes[2]}, bgr);
  cv::cvtColor(bgr, hsv, cv::COLOR_BGR2HSV);

  const float brightness = static_cast<float>(brightness_increase);
  for (int r = 0; r < hsv.rows; ++r) {
    uint8_t* p = hsv.ptr<uint8_t>(r);
    const uint8_t* a = alpha.ptr<uint8_t>(r);
    for (int c = 0; c < hsv.cols; ++c) {
      // Index 2 is the HSV value. At the default factor of 1.2, 200 becomes 240 and 220 is clipped
      // to 255. Transparent pixels are not brightened, though they still pass through HSV and
      // back.
      if (a[c] > 0) p[3 * c + 2] = clip_truncate(static_cast<float>(p[3 * c + 2]) * brightness);
    }
  }
  cv::Mat bright;
  cv::cvtColor(hsv, bright, cv::COLOR_HSV2BGR);

  // The white is added on top; the colour keeps its full weight.
  const float white = static_cast<float>(255.0 * overlay_strength);
  cv::Mat out(image.rows, image.cols, CV_8UC4);
  for (int r = 0; r < out.rows; ++r) {
    const uint8_t* s = bright.ptr<uint8_t>(r);
    const uint8_t* a = alpha.ptr<uint8_t>(r);
    uint8_t* d = out.ptr<uint8_t>(r);
    for (int c = 0; c < out.cols; ++c) {
      for (int k = 0; k < 3; ++k) {
        // At the default strength the added white is 25.5, so a channel at 100 becomes 125 and one
        // at 240 is clipped to 255.
        d[4 * c + k] = a[c] > 0 ? clip_truncate(static_cast<float>(s[3 * c + k]) + white) : s[3 * c + k];
      }
      d[4 * c + 3] = a[c];
    }
  }
  return out;
}

cv::Mat rotate(const cv::Mat& picture, double degrees) {
  // The halves are whole-number divisions, so a picture 5 pixels wide turns about column 2.
  const cv::Point2f centre(static_cast<float>(picture.cols / 2), static_cast<float>(picture.rows / 2));
  cv::Mat turned;
  cv::warpAffine(picture, turned, cv::getRotationMatrix2D(centre, degrees, 1.0), picture.size(), cv::INTER_LINEAR,
                 cv::BORDER_CONSTANT, cv::Scalar::all(0));
  return turned;
}

cv::Mat read_picture_bgra(std::string_view relative) {
  const std::string path = asset_path(relative);
  // Unchanged mode keeps the alpha channel and 16-bit depth, both of which the default mode would
  // drop.
  cv::Mat picture = cv::imread(path, cv::IMREAD_UNCHANGED);
  if (picture.empty()) throw FileNotFoundError("Cannot read the picture '" + path + "'");
  // 65535 / 257 is exactly 255, so full 16-bit white and full alpha stay full in 8 bits.
  if (picture.depth() == CV_16U) picture.convertTo(picture, CV_8U, 1.0 / 257);
  if (picture.depth() != CV_8U) throw ValueError("The picture '" + path + "' is neither an 8- nor a 16-bit picture");
  cv::Mat out;
  switch (picture.channels()) {
    case 1: cv::cvtColor(picture, out, cv::COLOR_GRAY2BGRA); break;
    case 3: cv::cvtColor(picture, out, cv::COLOR_BGR2BGRA); break;
    case 4: out = picture; break;
    default: throw ValueError("The picture '" + path + "' has " + std::to_string(picture.channels()) + " channels");
  }
  return out;
}

}  // namespace corvane::utils
