/*
 * Turns a face's landmarks into a crop of a feature map and carries points found in that crop back
 * to the map. The option readers check the operators' FlexBuffers first; landmarks_to_matrix then
 * builds a row-major 4x4 matrix from crop to map. transform_tensor uses it to find where each
 * output pixel samples the map, and transform_landmarks applies it to points, so both must get the
 * matrix of the same crop. The functions share no state and write into buffers the caller
 * supplies.
 */
#include "lib/vision/attention_ops.h"

#include <flatbuffers/flexbuffers.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>

#include "lib/common/errors.h"

namespace corvane::vision::attention {
namespace {

flexbuffers::Map options_map(const std::vector<uint8_t>& buffer) {
  // An empty buffer counts as a map without options, so need() can name the option that is
  // missing.
  if (buffer.empty()) return flexbuffers::Map::EmptyMap();
  // Verification comes before GetRoot because reading follows offsets stored in the bytes. The
  // returned map is a view into the buffer, which must outlive it.
  if (!flexbuffers::VerifyBuffer(buffer.data(), buffer.size())) throw ValueError("malformed options");
  flexbuffers::Reference root = flexbuffers::GetRoot(buffer);
  if (!root.IsMap()) throw ValueError("malformed options");
  return root.AsMap();
}

flexbuffers::Reference need(const flexbuffers::Map& m, const char* key) {
  flexbuffers::Reference r = m[key];
  if (r.IsNull()) throw ValueError(std::string("option '") + key + "' is missing");
  return r;
}

int positive(const flexbuffers::Map& m, const char* key) {
  const int v = need(m, key).AsInt32();
  // The lower bound also keeps landmarks_to_matrix from dividing by zero.
  if (v < 1 || v > 4096) throw ValueError(std::string("option '") + key + "' is out of range");
  return v;
}

// o[ch] += weight * p[ch] for every channel, four channels at a time where the
// machine has them: the same multiplication and addition of each channel as one
// at a time, so the same values. (The face model's maps have 32 channels.)
void add_scaled(float* o, const float* p, float weight, int channels) {
  // Shared by both loops: with 10 channels the vector loop covers 0 to 7 and the scalar loop
  // finishes 8 and 9.
  int ch = 0;
#if defined(__SSE2__)
  const __m128 w = _mm_set1_ps(weight);
  for (; ch + 4 <= channels; ch += 4) {
    _mm_storeu_ps(o + ch, _mm_add_ps(_mm_loadu_ps(o + ch), _mm_mul_ps(w, _mm_loadu_ps(p + ch))));
  }
#endif
  for (; ch < channels; ++ch) o[ch] += weight * p[ch];
}

}  // namespace

CropOptions read_crop_options(const std::vector<uint8_t>& flexbuffer) {
  const flexbuffers::Map m = options_map(flexbuffer);
  CropOptions o;
  flexbuffers::Reference idx = need(m, "subset_idxs");
  // FlexBuffers gives lists of one element type their own vector kind, which IsVector does not
  // cover, so both are accepted.
  if (idx.IsTypedVector()) {
    flexbuffers::TypedVector v = idx.AsTypedVector();
    for (size_t i = 0; i < v.size(); ++i) o.subset.push_back(v[i].AsInt32());
  } else if (idx.IsVector()) {
    flexbuffers::Vector v = idx.AsVector();
    for (size_t i = 0; i < v.size(); ++i) o.subset.push_back(v[i].AsInt32());
  } else {
    throw ValueError("option 'subset_idxs' is not a list");
  }
  // Without a point, the box in landmarks_to_matrix would keep its 1e30 starting bounds.
  if (o.subset.empty()) throw ValueError("empty landmark subset");
  o.left_rotation = need(m, "left_rotation_idx").AsInt32();
  o.right_rotation = need(m, "right_rotation_idx").AsInt32();
  o.target_rotation = need(m, "target_rotation_radians").AsFloat();
  o.output_width = positive(m, "output_width");
  o.output_height = positive(m, "output_height");
  o.scale_x = need(m, "scale_x").AsFloat();
  o.scale_y = need(m, "scale_y").AsFloat();
  return o;
}

void read_output_size(const std::vector<uint8_t>& flexbuffer, int& width, int& height) {
  const flexbuffers::Map m = options_map(flexbuffer);
  width = positive(m, "output_width");
  height = positive(m, "output_height");
}

void landmarks_to_matrix(const float* landmarks, int n, const CropOptions& o, float* m) {
  auto at = [&](int i) {
    // Indices are not checked when options are read, as n is unknown there; here one past the end
    // takes the last landmark. n must be at least 1.
    i = std::clamp(i, 0, n - 1);
    return std::pair<float, float>(landmarks[3 * i], landmarks[3 * i + 1]);
  };
  const auto [lx, ly] = at(o.left_rotation);
  const auto [rx, ry] = at(o.right_rotation);
  // A line at 30 degrees with target 0 gives -30 degrees, which turns it level.
  const float rotation = o.target_rotation - std::atan2(ry - ly, rx - lx);
  const float c = std::cos(rotation), s = std::sin(rotation);
  float min_x = 1e30f, min_y = 1e30f, max_x = -1e30f, max_y = -1e30f;
  for (int idx : o.subset) {
    const auto [px, py] = at(idx);
    const float x = px * c - py * s, y = px * s + py * c;
    min_x = std::min(min_x, x);
    max_x = std::max(max_x, x);
    min_y = std::min(min_y, y);
    max_y = std::max(max_y, y);
  }
  const float rcx = (min_x + max_x) / 2, rcy = (min_y + max_y) / 2;
  // Centre back in the feature map's frame (turned by -rotation).
  const float cx = rcx * c + rcy * s, cy = -rcx * s + rcy * c;
  const float w = (max_x - min_x) * o.scale_x, h = (max_y - min_y) * o.scale_y;
  // Map pixels per output pixel: a box 40 wide with scale_x 1.5 gives w = 60, and an output width
  // of 30 gives sx = 2.
  const float sx = w / o.output_width, sy = h / o.output_height;
  std::fill(m, m + 16, 0.f);
  // input = centre + R(-rotation) * ((u, v) * scale - size / 2)
  m[0] = c * sx;
  m[1] = s * sy;
  // Places the crop's corner: unrotated, with cx = 50 and w = 60, u = 0 maps to 20 and u = 30 to
  // 80.
  m[3] = cx - c * w / 2 - s * h / 2;
  m[4] = -s * sx;
  m[5] = c * sy;
  m[7] = cy + s * w / 2 - c * h / 2;
  m[10] = 1.f;
  m[15] = 1.f;
}

void transform_tensor(const float* map, int h, int w, int channels, const float* m, int out_h, int out_w, float* out) {
  for (int v = 0; v < out_h; ++v) {
    for (int u = 0; u < out_w; ++u) {
      // Pixel centres lie at half coordinates in both grids, so half is added before mapping and
      // taken off after; an identity matrix then copies pixels exactly.
      const float fu = u + 0.5f, fv = v + 0.5f;
      const float x = m[0] * fu + m[1] * fv + m[3] - 0.5f;
      const float y = m[4] * fu + m[5] * fv + m[7] - 0.5f;
      float* o = out + (static_cast<size_t>(v) * out_w + u) * channels;
      std::fill(o, o + channels, 0.f);
      // A crop far outside the map (or of damaged landmarks) samples nothing.
      if (!(std::abs(x) < 1e6f && std::abs(y) < 1e6f)) continue;
      // Floor, not truncation: x = -0.25 gives x0 = -1 and ax = 0.75, so column 0 still gets
      // weight 0.75.
      const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
      const float ax = x - x0, ay = y - y0;
      const float wts[4] = {(1 - ax) * (1 - ay), ax * (1 - ay), (1 - ax) * ay, ax * ay};
      const int xs[4] = {x0, x0 + 1, x0, x0 + 1}, ys[4] = {y0, y0, y0 + 1, y0 + 1};
      for (int k = 0; k < 4; ++k) {
        // Skipped neighbours are not made up for by the others, so values fade to zero across the
        // map's edge.
        if (xs[k] < 0 || ys[k] < 0 || xs[k] >= w || ys[k] >= h || wts[k] == 0.f) continue;
        add_scaled(o, map + (static_cast<size_t>(ys[k]) * w + xs[k]) * channels, wts[k], channels);
      }
    }
  }
}

void transform_landmarks(const float* s, size_t n, int dims, const float* m, float* d) {
  for (size_t i = 0; i < n; ++i) {
    // Both coordinates are read before either is written, so s and d may be the same buffer.
    const float x = s[i * dims], y = s[i * dims + 1];
    for (int k = 2; k < dims; ++k) d[i * dims + k] = s[i * dims + k];
    d[i * dims] = m[0] * x + m[1] * y + m[3];
    d[i * dims + 1] = m[4] * x + m[5] * y + m[7];
  }
}

}  // namespace corvane::vision::attention
