#pragma once
// Preparing and compositing the small images that view elements draw (skins
// and icons, 3-channel BGR or 4-channel BGRA, 8-bit). Stateless; safe on any
// thread. Only overlay_image writes into an argument (its background).
//
// The arithmetic is 32-bit float with the results clipped and truncated to 8
// bits, so that pressed looks and blended pixels come out exactly the same on
// every run and machine.

#include <opencv2/core.hpp>

#include <string_view>
#include <utility>

namespace corvane::utils {

// (colour, alpha) in working form: colour CV_32FC3 on 0..255, alpha CV_32FC1 on
// 0..1 (all ones for a 3-channel image). ValueError for other channel counts.
std::pair<cv::Mat, cv::Mat> split_image_channels(const cv::Mat& image);

// The "over" operator on straight colours: out_alpha = fa + ba (1 - fa);
// out_colour = (fc fa + bc ba (1 - fa)) / max(out_alpha, 1e-6). Unclipped.
std::pair<cv::Mat, cv::Mat> alpha_blend(const cv::Mat& fg_color, const cv::Mat& fg_alpha, const cv::Mat& bg_color,
                                        const cv::Mat& bg_alpha);

// Blends `foreground` onto `background` with its top-left pixel at (x, y),
// clipped at the edges, in place; only the overlapping window is converted.
// A 4-channel background also gets the combined alpha. Returns `background`.
cv::Mat& overlay_image(cv::Mat& background, const cv::Mat& foreground, int x = 0, int y = 0);

// Resamples to `size` (width, height) with area interpolation; with
// `keep_aspect_ratio` the image is fitted inside `size`. ValueError when a side
// would be below one pixel.
cv::Mat resize(const cv::Mat& im, cv::Size size, bool keep_aspect_ratio = false);
cv::Mat resize(const cv::Mat& im, int size, bool keep_aspect_ratio = false);

// A 4-channel copy whose alpha is multiplied by `opacity` (0..1; ValueError
// "Opacity must be between 0 and 1." otherwise). A 3-channel image gains an
// opaque alpha first.
cv::Mat change_opacity(const cv::Mat& im, double opacity);

// The pressed look: visible pixels (alpha > 0) get their HSV value multiplied
// by `brightness_increase`, then 255 * `overlay_strength` added to each colour
// channel. Returns a 4-channel image with the input's alpha (255 for 3 channels).
cv::Mat create_triggered_variant(const cv::Mat& image, double brightness_increase = 1.2,
                                 double overlay_strength = 0.1);

// `picture` turned by `degrees` counter-clockwise on screen about (w // 2,
// h // 2), bilinear, keeping its size: corners turned out are cut off, and
// pixels uncovered become zero (transparent in a 4-channel picture).
cv::Mat rotate(const cv::Mat& picture, double degrees);

// The picture at asset_path(`relative`) as 8-bit BGRA: a grey or colour
// picture gains an opaque alpha, a 16-bit one is scaled to 8 bits.
// FileNotFoundError naming the file when it is missing or unreadable,
// ValueError for a path that leaves the asset folder.
cv::Mat read_picture_bgra(std::string_view relative);

}  // namespace corvane::utils
