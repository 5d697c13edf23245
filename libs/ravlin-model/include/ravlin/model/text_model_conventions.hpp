#pragma once
// What the text model writers (OBJ/MTL, SMD, XNALara, XModel export, Maya)
// share: file names, the line writer over BufferedFileWriter, the two number
// notations, header lines, name escaping per position in the file syntax,
// bone names, the vertex weight map and the Euler angles of a bone.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ravlin/model/math.hpp"
#include "ravlin/model/model.hpp"
#include "ravlin/model/model_write_error.hpp"
#include "ravlin/model/model_writer.hpp"
#include "ravlin/utils/buffered_writer.hpp"
#include "ravlin/utils/output_file.hpp"
#include "ravlin/utils/result.hpp"

namespace ravlin::model {

// The path with its extension set ("obj", "mesh.ascii" ...): the text after
// the last "." of the last component is replaced, or the extension appended
// when there is none. "mesh.ascii" and "xmodel_export" count as whole
// extensions. A path without a file name (empty, ending in a separator, "."
// or "..") is the no-file-name error.
Result<std::filesystem::path, ModelWriteError> text_file_path(const std::filesystem::path& path,
                                                              std::string_view extension);

// The last component of the path without its extension, as UTF-8 text
// (what is not valid Unicode becomes U+FFFD).
std::string path_stem_text(const std::filesystem::path& path);

// Model::validate as the writers' error: the writers read vertices,
// materials and bones by index without checking them again. Then every
// number the writer of `type` writes must be finite (no file ever holds NaN
// or inf): the floats of the model that its format carries (tesk: every
// one), each vertex's weights summed, and what the writer makes from a bone
// (rotation matrices, Euler angles, world matrix). A number that only other
// formats carry (a blend shape of the tesk file, a second uv layer in OBJ)
// does not refuse the model. The first one that is not finite is the error
// (NonFinite...).
Result<void, ModelWriteError> validate_for_writing(const Model& model, ModelFileType type);

// Numbers. Fixed six: fixed-point with six digits after the point, rounded
// to nearest even at ties of the exact value (0.0078125 gives 0.007812).
// Shortest: the shortest fixed-point text that reads back as the same f32,
// without a point for whole values. Both write NaN, inf and -inf.
void append_fixed6(std::string& out, float value);
void append_shortest(std::string& out, float value);
void append_integer(std::string& out, std::uint64_t value);
void append_signed(std::string& out, std::int64_t value);

// Names inside the file syntax, one helper per position. Ill-formed UTF-8
// becomes U+FFFD. Names that passed sanitize_asset_name come out unchanged.
// A bare token (OBJ g, usemtl, newmtl): white space and control characters become "_".
void append_bare_token(std::string& out, std::string_view name);
// A name between double quotes: '"' and control characters become "_".
void append_quoted_name(std::string& out, std::string_view name);
// A value that takes the rest of its line (paths keep their blanks):
// control characters, CR and LF included, become "_".
void append_line_value(std::string& out, std::string_view value);

// A bone's name, or "ravlin_bone_" and its index when it has none.
std::string bone_name(const Skeleton& skeleton, std::size_t index);

// The skeleton the SMD, XNALara and XModel export writers write: the
// model's, or for a model without bones one unnamed root bone at the origin
// with identity rotation and scale 1, so that the bone 0 every vertex of
// these formats refers to exists. Without bones, weight slots name no bone:
// the writers read every slot as one of that root bone.
const Skeleton& written_skeleton(const Model& model);

// The file name of the single texture of a material (first Albedo, else
// first Diffuse), or none.
const std::string* single_texture_file_name(const Material& material);

// The weight slots of one vertex summed per bone, in ascending bone index.
// Every slot counts, also an empty one (bone 0, value 0). One map is reused
// across vertices, so building it allocates only while it grows. With
// `root_only` (a model without bones) every slot counts for bone 0.
class VertexWeightMap {
 public:
  void build(const VertexBuffer& vertices, std::size_t vertex, bool root_only = false);
  const std::vector<std::pair<std::uint16_t, float>>& entries() const { return entries_; }

 private:
  std::vector<std::pair<std::uint16_t, float>> entries_;
};

// The Euler angles (radians, X, Y, Z) of a local rotation, computed in f32
// from the rotation matrix; near gimbal lock (c <= 0.00016) Z is 0.
Vec3 bone_euler_angles(const Quaternion& rotation);

// One text file: lines are assembled in line() and written once each
// through the 8192-byte BufferedFileWriter by end_line(). A line too long
// to keep whole (the Maya attribute lines) goes out in parts with spill().
// The first failure is the result of every later call, and finish() reports
// the final flush and close.
// A text file written under a temporary name beside its path and renamed
// over it by finish() (utils::OutputFile): a writer dropped or failed before
// then leaves no file, and an earlier file of that name stays. A path that
// is a folder, device or pipe is refused.
class TextFileWriter {
 public:
  static Result<TextFileWriter, ModelWriteError> create(const std::filesystem::path& path);

  std::string& line() { return line_; }
  // Starts the line with `text` and returns it.
  std::string& start(std::string_view text) {
    line_.clear();
    line_.append(text);
    return line_;
  }
  // Appends a line feed and writes the line.
  Result<void, ModelWriteError> end_line();
  // line() = text, then end_line().
  Result<void, ModelWriteError> write_line(std::string_view text);
  // Writes what the line holds so far once it is longer than a few KiB.
  Result<void, ModelWriteError> spill();
  // Writes what the line holds, whatever its length (text with its own line feeds).
  Result<void, ModelWriteError> spill_all() { return write_out(); }
  Result<void, ModelWriteError> finish();

 private:
  explicit TextFileWriter(utils::OutputFile file) : file_(std::move(file)) {}
  Result<void, ModelWriteError> write_out();

  utils::OutputFile file_;
  std::string line_;
};

// The two header comment lines behind a comment marker ("#", "//").
Result<void, ModelWriteError> write_header_lines(TextFileWriter& out, std::string_view marker);

}  // namespace ravlin::model
