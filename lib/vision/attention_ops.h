#pragma once
// The attention face model's three operators of its own, which no inference
// library carries: a crop matrix from a landmark subset, a bilinear crop of a
// feature map through that matrix, and landmarks mapped back through it.
// Plain functions over the tensors' float data; options come from the
// operator's FlexBuffers.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace corvane::vision::attention {

struct CropOptions {
  std::vector<int> subset;  // landmarks whose bounding box is the crop
  int left_rotation = 0, right_rotation = 0;
  float target_rotation = 0.f;  // radians
  int output_width = 1, output_height = 1;
  float scale_x = 1.f, scale_y = 1.f;
};

// Reads the options of Landmarks2TransformMatrix; throws ValueError naming
// the option that is missing or bad (the message leaves the model to the caller).
CropOptions read_crop_options(const std::vector<uint8_t>& flexbuffer);
// Reads output_width and output_height of TransformTensorBilinear.
void read_output_size(const std::vector<uint8_t>& flexbuffer, int& width, int& height);

// Landmarks (n x 3, feature-map pixels) to a 4x4 matrix that maps a point of
// the output crop to the feature map: the crop is the bounding box of the
// subset in a frame turned so that the line from the left to the right
// rotation landmark lies at the target angle, scaled by scale_x/scale_y.
void landmarks_to_matrix(const float* landmarks, int n, const CropOptions& o, float* matrix);

// Samples an h x w x channels map at the matrix-mapped centres of the
// out_h x out_w output pixels, bilinearly, with zeros outside the map.
void transform_tensor(const float* map, int h, int w, int channels, const float* matrix, int out_h, int out_w,
                      float* out);

// Maps n points of `dims` values through the matrix: x and y become rows 0 and
// 1 of M * (x, y, 0, 1); further values are kept.
void transform_landmarks(const float* points, size_t n, int dims, const float* matrix, float* out);

}  // namespace corvane::vision::attention
