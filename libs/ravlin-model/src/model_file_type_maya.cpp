// Maya ASCII scene (Maya 8.5 syntax) and, for a model with bones, the MEL
// bind script beside it. Every float is written in the shortest form. The
// long attribute lines (vertices, edges, normals, faces, the weight matrix)
// go out value by value; none is built whole in memory.
//
// Node names taken from data (the stem, materials, joints) go through one
// name table per file pair: Maya names hold only A-Z, a-z, 0-9 and "_", must
// not start with a digit and must be unique in the file, so the scene and the
// script always agree on them.

#include <algorithm>
#include <array>
#include <initializer_list>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ravlin/model/model_writer.hpp"
#include "ravlin/model/text_model_conventions.hpp"
#include "ravlin/utils/utf8.hpp"
#include "ravlin/utils/xxh3.hpp"

namespace ravlin::model {
namespace {

// The scene's fixed opening, byte for byte (tabs included).
constexpr std::string_view kPreamble = R"ma(//Maya ASCII 8.5 scene

// Exported by RavlinLib
// Please credit Halvgrim for use of this asset!

requires maya "8.5";
currentUnit -l centimeter -a degree -t film;
fileInfo "application" "maya";
fileInfo "product" "Maya Unlimited 8.5";
fileInfo "version" "8.5";
fileInfo "cutIdentifier" "200612162224-692032";
createNode transform -s -n "persp";
	setAttr ".v" no;
	setAttr ".t" -type "double3" 48.186233840145825 37.816674066853686 41.0540421364379;
	setAttr ".r" -type "double3" -29.738352729603015 49.400000000000432 0;
createNode camera -s -n "perspShape" -p "persp";
	setAttr -k off ".v" no;
	setAttr ".fl" 34.999999999999993;
	setAttr ".coi" 73.724849603665149;
	setAttr ".imn" -type "string" "persp";
	setAttr ".fcp" 10000;
	setAttr ".den" -type "string" "persp_depth";
	setAttr ".man" -type "string" "persp_mask";
	setAttr ".hc" -type "string" "viewSet -p %camera";
createNode transform -s -n "top";
	setAttr ".v" no;
	setAttr ".t" -type "double3" 0 100.1 0;
	setAttr ".r" -type "double3" -89.999999999999986 0 0;
createNode camera -s -n "topShape" -p "top";
	setAttr -k off ".v" no;
	setAttr ".rnd" no;
	setAttr ".coi" 100.1;
	setAttr ".ow" 30;
	setAttr ".imn" -type "string" "top";
	setAttr ".den" -type "string" "top_depth";
	setAttr ".man" -type "string" "top_mask";
	setAttr ".hc" -type "string" "viewSet -t %camera";
	setAttr ".o" yes;
createNode transform -s -n "front";
	setAttr ".v" no;
	setAttr ".t" -type "double3" 0 0 100.1;
createNode camera -s -n "frontShape" -p "front";
	setAttr -k off ".v" no;
	setAttr ".rnd" no;
	setAttr ".coi" 100.1;
	setAttr ".ow" 30;
	setAttr ".imn" -type "string" "front";
	setAttr ".den" -type "string" "front_depth";
	setAttr ".man" -type "string" "front_mask";
	setAttr ".hc" -type "string" "viewSet -f %camera";
	setAttr ".o" yes;
createNode transform -s -n "side";
	setAttr ".v" no;
	setAttr ".t" -type "double3" 100.1 0 0;
	setAttr ".r" -type "double3" 0 89.999999999999986 0;
createNode camera -s -n "sideShape" -p "side";
	setAttr -k off ".v" no;
	setAttr ".rnd" no;
	setAttr ".coi" 100.1;
	setAttr ".ow" 30;
	setAttr ".imn" -type "string" "side";
	setAttr ".den" -type "string" "side_depth";
	setAttr ".man" -type "string" "side_mask";
	setAttr ".hc" -type "string" "viewSet -s %camera";
	setAttr ".o" yes;
createNode lightLinker -n "lightLinker1";
	setAttr -s 9 ".lnk";
	setAttr -s 9 ".slnk";
createNode displayLayerManager -n "layerManager";
createNode displayLayer -n "defaultLayer";
createNode renderLayerManager -n "renderLayerManager";
createNode renderLayer -n "defaultRenderLayer";
	setAttr ".g" yes;
createNode script -n "sceneConfigurationScriptNode";
	setAttr ".b" -type "string" "playbackOptions -min 1 -max 24 -ast 1 -aet 48 ";
	setAttr ".st" 6;
select -ne :time1;
	setAttr ".o" 1;
select -ne :renderPartition;
	setAttr -s 2 ".st";
select -ne :renderGlobalsList1;
select -ne :defaultShaderList1;
	setAttr -s 2 ".s";
select -ne :postProcessList1;
	setAttr -s 2 ".p";
select -ne :lightList1;
select -ne :initialShadingGroup;
	setAttr ".ro" yes;
select -ne :initialParticleSE;
	setAttr ".ro" yes;
select -ne :hardwareRenderGlobals;
	setAttr ".ctrs" 256;
	setAttr ".btrs" 512;
select -ne :defaultHardwareRenderGlobals;
	setAttr ".fn" -type "string" "im";
	setAttr ".res" -type "string" "ntsc_4d 646 485 1.333";
select -ne :ikSystem;
	setAttr -s 4 ".sol";
connectAttr ":defaultLightSet.msg" "lightLinker1.lnk[0].llnk";
connectAttr ":initialShadingGroup.msg" "lightLinker1.lnk[0].olnk";
connectAttr ":defaultLightSet.msg" "lightLinker1.lnk[1].llnk";
connectAttr ":initialParticleSE.msg" "lightLinker1.lnk[1].olnk";
connectAttr ":defaultLightSet.msg" "lightLinker1.slnk[0].sllk";
connectAttr ":initialShadingGroup.msg" "lightLinker1.slnk[0].solk";
connectAttr ":defaultLightSet.msg" "lightLinker1.slnk[1].sllk";
connectAttr ":initialParticleSE.msg" "lightLinker1.slnk[1].solk";
connectAttr "layerManager.dli[0]" "defaultLayer.id";
connectAttr "renderLayerManager.rlmi[0]" "defaultRenderLayer.rlid";
connectAttr "lightLinker1.msg" ":lightList1.ln" -na;
)ma";

// The fixed end of the bind script. The two print texts hold MEL's own
// backslash-n escapes.
constexpr std::string_view kScriptEnd = R"mel(}

global proc NamespacePurge()
{
	string $allNodes[] = `ls`;
	for($node in $allNodes) {
		string $buffer[];
		tokenize $node ":" $buffer;
		string $newName = $buffer[size($buffer)-1];
		catchQuiet(`rename $node $newName`);
	}
}

print("Currently binding the current model, please wait...\n");
NamespacePurge();
RunAdvancedScript();
print("The model has been binded.\n");
)mel";

// Nodes the preamble creates, Maya's default nodes the file refers to with
// ":", and the group of the joints.
constexpr std::string_view kReservedNames[] = {
    "persp",
    "perspShape",
    "top",
    "topShape",
    "front",
    "frontShape",
    "side",
    "sideShape",
    "lightLinker1",
    "layerManager",
    "defaultLayer",
    "renderLayerManager",
    "defaultRenderLayer",
    "sceneConfigurationScriptNode",
    "time1",
    "renderPartition",
    "renderGlobalsList1",
    "defaultShaderList1",
    "postProcessList1",
    "lightList1",
    "initialShadingGroup",
    "initialParticleSE",
    "hardwareRenderGlobals",
    "defaultHardwareRenderGlobals",
    "ikSystem",
    "defaultLightSet",
    "defaultRenderUtilityList1",
    "defaultTextureList1",
    "Joints",
    "defaultRenderGlobals",
};

// The suffixes of a material's node family: lambert N, NSG, NMI, NP2DT, NFILE.
constexpr std::array<std::string_view, 5> kMaterialSuffixes = {"", "SG", "MI", "P2DT", "FILE"};

// Multiplies the angles from bone_euler_angles into degrees, the angle unit the preamble selects
// with currentUnit -a degree.
constexpr float kDegreesPerRadian = 57.29578f;

// Maps names from data to names that are valid and unique in one file.
class MayaNameTable {
 public:
  // Marks a name as taken so no later assign returns it. It leaves next_number_ alone, so a
  // reserved name only makes assign search past it. Reserving the same name twice is harmless.
  void reserve(std::string name) { taken_.insert(std::move(name)); }

  // A free name for one node.
  std::string assign(std::string_view raw) {
    // A family with a single empty suffix, so the only name checked and taken is the base itself.
    return assign_family(raw, std::array<std::string_view, 1>{std::string_view()});
  }

  // A base name N such that N + every suffix is free; all of them are taken.
  template <std::size_t Count>
  std::string assign_family(std::string_view raw, const std::array<std::string_view, Count>& suffixes) {
    // The cleaned base is always tried first, then base_1, base_2 and so on. Example: two
    // materials named "stone". The first takes stone, stoneSG, stoneMI, stoneP2DT and stoneFILE.
    // For the second, "stone" is not free, so the number goes from 0 to 1 and "stone_1" is taken.
    // A third gets "stone_2".
    const std::string base = clean(raw);
    std::string candidate = base;
    // Numbers below the one remembered for this base are taken for good, so
    // many equal names ("not_found") do not search from 1 each time.
    std::uint64_t& number = next_number_[base];
    // Candidates are checked against every taken name, including numbered ones. A data name that
    // already reads "stone_1" therefore pushes a generated one on to "stone_2" instead of being
    // duplicated.
    while (!all_free(candidate, suffixes)) {
      candidate = base;
      candidate.push_back('_');
      append_integer(candidate, ++number);
    }
    // Every suffixed name is taken, even ones the caller may never create, such as NFILE for a
    // material without texture.
    for (std::string_view suffix : suffixes) taken_.insert(candidate + std::string(suffix));
    return candidate;
  }

 private:
  // Works per decoded code point, so a multi-byte character becomes a single "_". Example: "Öl
  // fass" gives "_l_fass". A result that is empty or starts with a digit gets a leading "_": "2b"
  // gives "_2b".
  static std::string clean(std::string_view raw) {
    std::string name;
    std::size_t pos = 0;
    while (pos < raw.size()) {
      // The loop relies on decode_utf8 moving pos past each character it decodes.
      const char32_t c = utils::decode_utf8(raw, pos);
      const bool keep = (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9') || c == U'_';
      name.push_back(keep ? static_cast<char>(c) : '_');
    }
    if (name.empty() || (name[0] >= '0' && name[0] <= '9')) name.insert(name.begin(), '_');
    return name;
  }

  // The base with the suffix "" is the base itself, so assign checks just one name.
  template <std::size_t Count>
  bool all_free(const std::string& base, const std::array<std::string_view, Count>& suffixes) const {
    for (std::string_view suffix : suffixes) {
      if (taken_.contains(base + std::string(suffix))) return false;
    }
    return true;
  }

  // Every reserved or handed-out name, each suffixed member of a family included.
  std::unordered_set<std::string> taken_;
  // Per cleaned base, the last number tried by assign_family.
  std::unordered_map<std::string, std::uint64_t> next_number_;
};

// A texture path inside a MEL string literal.
void append_string_literal(std::string& out, std::string_view text) {
  // Backslash, double quote and newline become MEL escapes. Other C0 controls (tab and carriage
  // return among them), DEL and C1 controls become "_". Everything else is re-encoded as UTF-8.
  // Example: C:\tex\a.png is written as C:\\tex\\a.png.
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t c = utils::decode_utf8(text, pos);
    if (c == U'\\') {
      out += "\\\\";
    } else if (c == U'"') {
      out += "\\\"";
    } else if (c == U'\n') {
      out += "\\n";
    } else if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F)) {
      out.push_back('_');
    } else {
      utils::append_utf8(out, c);
    }
  }
}

// The names shared by the scene and the bind script.
struct SceneNames {
  std::string hash;                    // lower-case hex, at least two digits
  std::string root;                    // the stem's node
  std::vector<std::string> meshes;     // RavlinMesh_H_I
  std::vector<std::string> materials;  // N of each material's family
  std::vector<std::string> joints;
};

// Order matters. Fixed names are reserved first, then the mesh names, then the stem, materials and
// joints are assigned in turn. Earlier names keep their cleaned form, and later clashes get
// numbers. Example: a stem of "MeshShape_0" becomes "MeshShape_0_1".
SceneNames make_names(std::string_view stem, const Model& model) {
  SceneNames names;
  // Only the low 32 bits of the stem's hash are used.
  const auto hash = static_cast<std::uint32_t>(utils::xxh3_64(stem));
  constexpr std::string_view kDigits = "0123456789abcdef";
  // Hex digits are built from the high nibble down. Leading zeros are dropped, but the last two
  // nibbles are always kept. Example: 0x00000a05 gives "a05", and 0x00000003 gives "03".
  for (int shift = 28; shift >= 0; shift -= 4) {
    const std::uint32_t digit = (hash >> shift) & 0xF;
    if (digit != 0 || !names.hash.empty() || shift < 8) names.hash.push_back(kDigits[digit]);
  }
  MayaNameTable table;
  for (std::string_view name : kReservedNames) table.reserve(std::string(name));
  // Mesh transform and shape names are built verbatim and used as they stand in write_mesh,
  // write_materials and the bind script. Reserving them keeps the stem, materials and joints off
  // them.
  for (std::size_t i = 0; i < model.meshes.size(); ++i) {
    std::string transform = "RavlinMesh_" + names.hash + "_";
    append_integer(transform, i);
    std::string shape = "MeshShape_";
    append_integer(shape, i);
    table.reserve(transform);
    table.reserve(std::move(shape));
    names.meshes.push_back(std::move(transform));
  }
  // The stem is assigned before materials and joints, so it keeps its cleaned name whenever that
  // is free.
  names.root = table.assign(stem);
  for (const Material& material : model.materials) {
    // The whole five-member family is reserved, so N, NSG, NMI, NP2DT and NFILE are all free
    // together.
    names.materials.push_back(table.assign_family(material.name, kMaterialSuffixes));
  }
  for (std::size_t i = 0; i < model.skeleton.bones.size(); ++i) {
    // Assigned in bone order, so names.joints[i] belongs to bones[i], and a bone's parent index
    // selects its parent's name.
    names.joints.push_back(table.assign(bone_name(model.skeleton, i)));
  }
  return names;
}

// Each value is preceded by a space, which separates it from the previous item on the attribute
// line.
void append_value(std::string& line, float value) {
  line.push_back(' ');
  append_shortest(line, value);
}

// The integer counterpart of append_value, with the same leading space.
void append_count(std::string& line, std::uint64_t value) {
  line.push_back(' ');
  append_integer(line, value);
}

// "0" for fewer than two items, else "0:" and the last index.
void append_index_range(std::string& out, std::uint64_t count) {
  // Example: a count of 3 gives "0:2", 1 gives "0", and 0 also gives "0".
  out.push_back('0');
  if (count >= 2) {
    out.push_back(':');
    append_integer(out, count - 1);
  }
}

// Stops at the first failed write and returns that error.
Result<void, ModelWriteError> write_lines(TextFileWriter& out, std::initializer_list<std::string_view> lines) {
  for (std::string_view line : lines) RAVLIN_TRY(out.write_line(line));
  return ok;
}

// Writes the mesh's transform under the root node, then its shape with UV sets, colour sets,
// vertices, edges, normals and faces. Each long attribute is opened with out.start and grown
// through out.line(). out.spill is called after each vertex or face so the line can go out in
// pieces.
Result<void, ModelWriteError> write_mesh(TextFileWriter& out, const Mesh& mesh, std::size_t index,
                                         const SceneNames& names) {
  const std::string& transform = names.meshes[index];
  const VertexBuffer& vertices = mesh.vertices;
  const std::uint64_t v_count = vertices.len();
  const std::uint64_t f_count = mesh.faces.size();
  const std::uint32_t uv_layers = vertices.uv_layer_count();
  const std::uint32_t colour_layers = vertices.colour_layer_count();

  std::string& node = out.start("createNode transform -n \"");
  node += transform;
  node += "\" -p \"";
  node += names.root;
  node += "\";";
  RAVLIN_TRY(out.end_line());
  RAVLIN_TRY(write_lines(out, {"\tsetAttr \".rp\" -type \"double3\" 0.000000 0.000000 0.000000;",
                               "\tsetAttr \".sp\" -type \"double3\" 0.000000 0.000000 0.000000;"}));
  std::string& shape = out.start("createNode mesh -n \"MeshShape_");
  append_integer(shape, index);
  shape += "\" -p \"";
  shape += transform;
  shape += "\";";
  RAVLIN_TRY(out.end_line());
  RAVLIN_TRY(write_lines(out, {"\tsetAttr -k off \".v\";", "\tsetAttr \".vir\" yes;", "\tsetAttr \".vif\" yes;"}));
  append_integer(out.start("\tsetAttr -s "), uv_layers);
  out.line() += " \".uvst\";";
  RAVLIN_TRY(out.end_line());
  // An empty mesh still gets its transform, its shape and the .uvst count. It has no attribute
  // arrays and also none of the trailing component-data lines.
  if (v_count == 0 || f_count == 0) return ok;

  // UV set k is named "map" plus k + 1. Its .uvsp holds one float2 per vertex, in vertex order, so
  // a face's UV indices are its vertex indices.
  for (std::uint32_t k = 0; k < uv_layers; ++k) {
    std::string& name_line = out.start("\tsetAttr \".uvst[");
    append_integer(name_line, k);
    name_line += "].uvsn\" -type \"string\" \"map";
    append_integer(name_line, k + 1);
    name_line += "\";";
    RAVLIN_TRY(out.end_line());
    std::string& line = out.start("\tsetAttr -s ");
    append_integer(line, v_count);
    line += " \".uvst[";
    append_integer(line, k);
    line += "].uvsp[";
    append_index_range(line, v_count);
    line += "]\" -type \"float2\"";
    for (std::size_t v = 0; v < v_count; ++v) {
      const Vec2 uv = vertices.uv(v, k);
      append_value(out.line(), uv.x);
      // V is flipped. Example: y = 0.25 is written as 0.75.
      append_value(out.line(), 1.0f - uv.y);
      RAVLIN_TRY(out.spill());
    }
    out.line() += ";";
    RAVLIN_TRY(out.end_line());
  }
  RAVLIN_TRY(write_lines(out, {"\tsetAttr \".cuvs\" -type \"string\" \"map1\";",
                               "\tsetAttr \".dcc\" -type \"string\" \"Ambient+Diffuse\";"}));
  // Colours are stored per face corner: three per face, four channels each, with every byte
  // divided by 255. Example: 255 gives 1 and 51 gives 0.2.
  for (std::uint32_t j = 0; j < colour_layers; ++j) {
    std::string set_name = "colorSet";
    append_integer(set_name, j + 1);
    std::string& current = out.start("\tsetAttr \".ccls\" -type \"string\" \"");
    current += set_name;
    current += "\";";
    RAVLIN_TRY(out.end_line());
    std::string& name_line = out.start("\tsetAttr \".clst[");
    append_integer(name_line, j);
    name_line += "].clsn\" -type \"string\" \"";
    name_line += set_name;
    name_line += "\";";
    RAVLIN_TRY(out.end_line());
    std::string& size_line = out.start("\tsetAttr -s ");
    // One entry per face corner, so the count is three times the number of faces.
    append_integer(size_line, 3 * f_count);
    size_line += " \".clst[";
    append_integer(size_line, j);
    size_line += "].clsp\";";
    RAVLIN_TRY(out.end_line());
    std::string& line = out.start("\tsetAttr \".clst[");
    append_integer(line, j);
    line += "].clsp[";
    append_index_range(line, 3 * f_count);
    line += "]\"";
    for (const Face& face : mesh.faces) {
      // Corners always run c, b, a. The normals, edges and face UV lists use the same order, so
      // entry 3f + k belongs to corner k of face f.
      for (std::uint32_t corner : {face.c, face.b, face.a}) {
        const Rgba8 colour = vertices.colour(corner, j);
        for (std::uint8_t byte : {colour.r, colour.g, colour.b, colour.a}) {
          append_value(out.line(), static_cast<float>(byte) / 255.0f);
        }
      }
      RAVLIN_TRY(out.spill());
    }
    out.line() += ";";
    RAVLIN_TRY(out.end_line());
  }

  RAVLIN_TRY(write_lines(out, {"\tsetAttr \".covm[0]\"  0 1 1;", "\tsetAttr \".cdvm[0]\"  0 1 1;"}));
  // One float3 per vertex, in buffer order, indexed by vertex number.
  append_integer(out.start("\tsetAttr -s "), v_count);
  out.line() += " \".vt\";";
  RAVLIN_TRY(out.end_line());
  append_index_range(out.start("\tsetAttr \".vt["), v_count);
  out.line() += "]\"";
  for (std::size_t v = 0; v < v_count; ++v) {
    const Vec3 p = vertices.position(v);
    append_value(out.line(), p.x);
    append_value(out.line(), p.y);
    append_value(out.line(), p.z);
    RAVLIN_TRY(out.spill());
  }
  out.line() += ";";
  RAVLIN_TRY(out.end_line());

  // Edge 3f runs from c to b, 3f + 1 from b to a, 3f + 2 from a to c.
  append_integer(out.start("\tsetAttr -s "), 3 * f_count);
  // Edges are not shared between faces: each face has its own three, so F faces always give 3F
  // edges, even where faces meet.
  out.line() += " \".ed\";";
  RAVLIN_TRY(out.end_line());
  append_index_range(out.start("\tsetAttr \".ed["), 3 * f_count);
  out.line() += "]\"";
  for (const Face& face : mesh.faces) {
    // Each edge is written as start, end and a third value of 0. Example: face 0 with a = 0, b =
    // 1, c = 2 gives edge 0 as 2 to 1, edge 1 as 1 to 0, and edge 2 as 0 to 2.
    for (std::uint32_t value : {face.c, face.b, 0u, face.b, face.a, 0u, face.a, face.c, 0u}) {
      append_count(out.line(), value);
    }
    RAVLIN_TRY(out.spill());
  }
  out.line() += ";";
  RAVLIN_TRY(out.end_line());

  append_integer(out.start("\tsetAttr -s "), 3 * f_count);
  out.line() += " \".n\";";
  RAVLIN_TRY(out.end_line());
  append_index_range(out.start("\tsetAttr \".n["), 3 * f_count);
  out.line() += "]\" -type \"float3\"";
  // Normals are per face corner in c, b, a order, so normal 3f + k goes with corner k of face f.
  for (const Face& face : mesh.faces) {
    for (std::uint32_t corner : {face.c, face.b, face.a}) {
      const Vec3 n = vertices.normal(corner);
      append_value(out.line(), n.x);
      append_value(out.line(), n.y);
      append_value(out.line(), n.z);
    }
    RAVLIN_TRY(out.spill());
  }
  out.line() += ";";
  RAVLIN_TRY(out.end_line());

  // Each face lists its own edges 3f, 3f + 1 and 3f + 2. Each UV set adds "mu k 3" followed by
  // vertex indices. Each colour set adds "mc j 3" followed by the corner indices 3f to 3f + 2,
  // which match the .clsp order. Example: face 2 begins "f 3 6 7 8".
  append_integer(out.start("\tsetAttr -s "), f_count);
  out.line() += " \".fc[";
  append_index_range(out.line(), f_count);
  out.line() += "]\" -type \"polyFaces\"";
  for (std::uint64_t f = 0; f < f_count; ++f) {
    const Face& face = mesh.faces[f];
    std::string& line = out.line();
    line += " f 3";
    for (std::uint64_t edge : {3 * f, 3 * f + 1, 3 * f + 2}) append_count(line, edge);
    for (std::uint32_t k = 0; k < uv_layers; ++k) {
      line += " mu";
      append_count(line, k);
      line += " 3";
      for (std::uint32_t corner : {face.c, face.b, face.a}) append_count(line, corner);
    }
    for (std::uint32_t j = 0; j < colour_layers; ++j) {
      line += " mc";
      append_count(line, j);
      line += " 3";
      for (std::uint64_t edge : {3 * f, 3 * f + 1, 3 * f + 2}) append_count(line, edge);
    }
    RAVLIN_TRY(out.spill());
  }
  out.line() += ";";
  RAVLIN_TRY(out.end_line());
  // These component-data lines close every non-empty mesh shape.
  return write_lines(out, {"\tsetAttr \".cd\" -type \"dataPolyComponent\" Index_Data Edge 0;",
                           "\tsetAttr \".cvd\" -type \"dataPolyComponent\" Index_Data Vertex 0;",
                           "\tsetAttr \".hfd\" -type \"dataPolyComponent\" Index_Data Face 0;"});
}

// connectAttr "FROM" "TO"[ -na]; with N standing for the material's base name.
Result<void, ModelWriteError> connect(TextFileWriter& out, const std::string& n, std::string_view from_suffix,
                                      std::string_view from_attribute, std::string_view to_suffix,
                                      std::string_view to_attribute, bool next_available) {
  // A suffix starting with ':' names one of Maya's default nodes and is used without the base
  // name. Any other suffix is appended to n, and an empty suffix means the lambert node itself.
  // Example: n = "stone", "SG" ".msg" to "MI" ".sg" gives connectAttr "stoneSG.msg" "stoneMI.sg";.
  std::string& line = out.start("connectAttr \"");
  if (!from_suffix.starts_with(':')) line += n;
  line += from_suffix;
  line += from_attribute;
  line += "\" \"";
  if (!to_suffix.starts_with(':')) line += n;
  line += to_suffix;
  line += to_attribute;
  line += next_available ? "\" -na;" : "\";";
  return out.end_line();
}

// All material nodes are written first, then all their connections, then the mesh-to-shading-group
// links, so every connectAttr names nodes created earlier in the file.
Result<void, ModelWriteError> write_materials(TextFileWriter& out, const Model& model, const SceneNames& names) {
  for (std::size_t i = 0; i < model.materials.size(); ++i) {
    const std::string& n = names.materials[i];
    RAVLIN_TRY(out.write_line("createNode shadingEngine -n \"" + n + "SG\";"));
    RAVLIN_TRY(write_lines(out, {"\tsetAttr \".ihi\" 0;", "\tsetAttr \".ro\" yes;"}));
    RAVLIN_TRY(out.write_line("createNode materialInfo -n \"" + n + "MI\";"));
    RAVLIN_TRY(out.write_line("createNode lambert -n \"" + n + "\";"));
    RAVLIN_TRY(out.write_line("createNode place2dTexture -n \"" + n + "P2DT\";"));
    // A file node exists only when single_texture_file_name returns a path. The connection pass
    // asks again, so both passes must agree.
    if (const std::string* texture = single_texture_file_name(model.materials[i])) {
      RAVLIN_TRY(out.write_line("createNode file -n \"" + n + "FILE\";"));
      append_string_literal(out.start("\tsetAttr \".ftn\" -type \"string\" \""), *texture);
      out.line() += "\";";
      RAVLIN_TRY(out.end_line());
    }
  }
  // Pairs of place2dTexture attributes (left) and file attributes (right). Two pairs are renamed:
  // ".r" goes to ".ro" and ".o" goes to ".uv".
  static constexpr std::array<std::array<std::string_view, 2>, 17> kPlacementLinks = {{
      {".c", ".c"},
      {".tf", ".tf"},
      {".rf", ".rf"},
      {".mu", ".mu"},
      {".mv", ".mv"},
      {".s", ".s"},
      {".wu", ".wu"},
      {".wv", ".wv"},
      {".re", ".re"},
      {".of", ".of"},
      {".r", ".ro"},
      {".n", ".n"},
      {".vt1", ".vt1"},
      {".vt2", ".vt2"},
      {".vt3", ".vt3"},
      {".vc1", ".vc1"},
      {".o", ".uv"},
  }};
  for (std::size_t i = 0; i < model.materials.size(); ++i) {
    const std::string& n = names.materials[i];
    std::string link;
    // The preamble uses light-link entries 0 and 1 for initialShadingGroup and initialParticleSE,
    // so material i takes entry i + 2.
    append_integer(link, 2 + i);
    RAVLIN_TRY(out.write_line("connectAttr \":defaultLightSet.msg\" \"lightLinker1.lnk[" + link + "].llnk\";"));
    RAVLIN_TRY(out.write_line("connectAttr \"" + n + "SG.msg\" \"lightLinker1.lnk[" + link + "].olnk\";"));
    RAVLIN_TRY(out.write_line("connectAttr \":defaultLightSet.msg\" \"lightLinker1.slnk[" + link + "].sllk\";"));
    RAVLIN_TRY(out.write_line("connectAttr \"" + n + "SG.msg\" \"lightLinker1.slnk[" + link + "].solk\";"));
    RAVLIN_TRY(connect(out, n, "", ".oc", "SG", ".ss", false));
    RAVLIN_TRY(connect(out, n, "SG", ".msg", "MI", ".sg", false));
    RAVLIN_TRY(connect(out, n, "", ".msg", "MI", ".m", false));
    const bool has_texture = single_texture_file_name(model.materials[i]) != nullptr;
    if (has_texture) {
      RAVLIN_TRY(connect(out, n, "FILE", ".msg", "MI", ".t", true));
      RAVLIN_TRY(connect(out, n, "FILE", ".oc", "", ".c", false));
      for (const auto& [from, to] : kPlacementLinks) RAVLIN_TRY(connect(out, n, "P2DT", from, "FILE", to, false));
      RAVLIN_TRY(connect(out, n, "P2DT", ".ofs", "FILE", ".fs", false));
    }
    RAVLIN_TRY(connect(out, n, "SG", ".pa", ":renderPartition", ".st", true));
    RAVLIN_TRY(connect(out, n, "", ".msg", ":defaultShaderList1", ".s", true));
    RAVLIN_TRY(connect(out, n, "P2DT", ".msg", ":defaultRenderUtilityList1", ".u", true));
    // A material without texture has no file node to list.
    if (has_texture) RAVLIN_TRY(connect(out, n, "FILE", ".msg", ":defaultTextureList1", ".tx", true));
  }
  // A mesh joins its material's shading group only when it has a UV layer and a material index.
  // Any other mesh is left unassigned.
  for (std::size_t i = 0; i < model.meshes.size(); ++i) {
    const Mesh& mesh = model.meshes[i];
    if (mesh.vertices.uv_layer_count() == 0 || !mesh.material_index) continue;
    std::string& line = out.start("connectAttr \"MeshShape_");
    append_integer(line, i);
    line += ".iog\" \"";
    line += names.materials[*mesh.material_index];
    line += "SG.dsm\" -na;";
    RAVLIN_TRY(out.end_line());
  }
  return ok;
}

// Writes one attribute line of three values in shortest form.
Result<void, ModelWriteError> write_double3(TextFileWriter& out, std::string_view attribute, Vec3 value) {
  std::string& line = out.start("\tsetAttr \"");
  line += attribute;
  line += "\" -type \"double3\"";
  append_value(line, value.x);
  append_value(line, value.y);
  append_value(line, value.z);
  line += ";";
  return out.end_line();
}

// The "Joints" group node is created first. Joints follow in bone order, each one parented to its
// parent's joint or to the group.
Result<void, ModelWriteError> write_joints(TextFileWriter& out, const Model& model, const SceneNames& names) {
  RAVLIN_TRY(write_lines(out, {"createNode transform -n \"Joints\";", "\tsetAttr \".ove\" yes;"}));
  const auto& bones = model.skeleton.bones;
  for (std::size_t i = 0; i < bones.size(); ++i) {
    const Bone& bone = bones[i];
    // Any negative parent marks a root.
    const std::string& parent = bone.parent < 0 ? std::string("Joints") : names.joints[bone.parent];
    RAVLIN_TRY(out.write_line("createNode joint -n \"" + names.joints[i] + "\" -p \"" + parent + "\";"));
    RAVLIN_TRY(write_lines(
        out, {"\taddAttr -ci true -sn \"liw\" -ln \"lockInfluenceWeights\" -bt \"lock\" -min 0 -max 1 -at \"bool\";",
              "\tsetAttr \".uoc\" yes;", "\tsetAttr \".ove\" yes;"}));
    RAVLIN_TRY(write_double3(out, ".t", bone.local_position));
    RAVLIN_TRY(write_lines(out, {"\tsetAttr \".mnrl\" -type \"double3\" -360 -360 -360;",
                                 "\tsetAttr \".mxrl\" -type \"double3\" 360 360 360;", "\tsetAttr \".radi\"   1.0;"}));
    // The local rotation becomes Euler angles and then degrees. Translation and scale are written
    // as stored.
    const Vec3 angles = bone_euler_angles(bone.local_rotation);
    RAVLIN_TRY(write_double3(
        out, ".r", {angles.x * kDegreesPerRadian, angles.y * kDegreesPerRadian, angles.z * kDegreesPerRadian}));
    RAVLIN_TRY(write_double3(out, ".scale", bone.local_scale));
  }
  return ok;
}

// Writes the MEL procedure that skins one mesh. column_of must hold -1 for every bone on entry,
// and it is reset at the end so the next mesh starts clean. row is a scratch buffer reused across
// meshes.
Result<void, ModelWriteError> write_bind_procedure(TextFileWriter& out, const Model& model, std::size_t index,
                                                   const SceneNames& names, std::vector<std::int64_t>& column_of,
                                                   std::vector<float>& row) {
  const Mesh& mesh = model.meshes[index];
  const VertexBuffer& vertices = mesh.vertices;
  const std::uint32_t slots = vertices.maximum_influence();
  const std::string& transform = names.meshes[index];

  // Influences in the order first met, empty slots included.
  std::vector<std::uint16_t> influences;
  // Example: vertex 0 uses bones 3 and 5, and vertex 1 uses bones 5 and 1. This gives influences
  // [3, 5, 1], with column_of[3] = 0, column_of[5] = 1 and column_of[1] = 2.
  for (std::size_t v = 0; v < vertices.len(); ++v) {
    for (std::uint32_t slot = 0; slot < slots; ++slot) {
      const std::uint16_t bone = vertices.weight(v, slot).bone;
      if (column_of[bone] < 0) {
        column_of[bone] = static_cast<std::int64_t>(influences.size());
        influences.push_back(bone);
      }
    }
  }

  // The procedure selects the mesh transform, then adds each influencing joint, then binds with
  // newSkinCluster. The maximum number of influences is the mesh's slot count.
  RAVLIN_TRY(out.write_line("global proc " + transform + "_BindFunc()"));
  RAVLIN_TRY(out.write_line("{"));
  RAVLIN_TRY(out.write_line("\tselect -r " + transform + ";"));
  for (std::uint16_t bone : influences) RAVLIN_TRY(out.write_line("\tselect -add " + names.joints[bone] + ";"));
  append_integer(out.start("\tnewSkinCluster \"-toSelectedBones -mi "), slots);
  out.line() += " -omi true -dr 5.0 -rui false\";";
  RAVLIN_TRY(out.end_line());
  RAVLIN_TRY(out.write_line("\tstring $clu = findRelatedSkinCluster(\"" + transform + "\");"));

  const std::size_t b_count = influences.size();
  // With fewer than two influences, no weight matrix is written, and the weights stay as
  // newSkinCluster sets them.
  if (b_count >= 2) {
    std::string& line = out.start("\tmatrix $WM[");
    append_integer(line, vertices.len());
    line += "][";
    append_integer(line, b_count);
    line += "] = <<";
    // The row is sized once and zeroed for each vertex. Slots that name the same bone add up.
    // Example: (bone 5, 0.6) and (bone 5, 0.1) put 0.7 in bone 5's column.
    row.assign(b_count, 0.0f);
    for (std::size_t v = 0; v < vertices.len(); ++v) {
      std::fill(row.begin(), row.end(), 0.0f);
      for (std::uint32_t slot = 0; slot < slots; ++slot) {
        const VertexWeight weight = vertices.weight(v, slot);
        float& cell = row[static_cast<std::size_t>(column_of[weight.bone])];
        cell = cell + weight.value;
      }
      // In the MEL matrix literal, rows are separated by ';' and values by ','. Example:
      // <<1,0;0.5,0.5>>.
      if (v > 0) out.line().push_back(';');
      for (std::size_t k = 0; k < b_count; ++k) {
        if (k > 0) out.line().push_back(',');
        append_shortest(out.line(), row[k]);
      }
      RAVLIN_TRY(out.spill());
    }
    out.line() += ">>;";
    RAVLIN_TRY(out.end_line());
    // For each vertex, the MEL loop sets the whole weights range 0 to b - 1 in one setAttr, taking
    // values from the vertex's matrix row in column order.
    std::string& loop = out.start("\tfor ($i = 0; $i < ");
    append_integer(loop, vertices.len());
    loop += "; $i++) { setAttr($clu + \".weightList[\" + $i + \"].weights[";
    append_index_range(loop, b_count);
    loop += "]\")";
    for (std::size_t k = 0; k < b_count; ++k) {
      out.line() += " $WM[$i][";
      append_integer(out.line(), k);
      out.line() += "]";
      RAVLIN_TRY(out.spill());
    }
    out.line() += "; }";
    RAVLIN_TRY(out.end_line());
  }
  // Only the columns this mesh set are cleared, which restores the all -1 state without a full
  // pass.
  for (std::uint16_t bone : influences) column_of[bone] = -1;
  RAVLIN_TRY(out.write_line("}"));
  // Writes a blank line after each procedure.
  return out.write_line("");
}

// Writes one bind procedure per mesh, then RunAdvancedScript, which calls each one inside MEL's
// catch so one failed binding does not stop the rest.
Result<void, ModelWriteError> write_bind_script_body(TextFileWriter& out, const Model& model, const SceneNames& names) {
  RAVLIN_TRY(write_lines(out, {"/*", "* Autodesk Maya Bind Script", "* Exported by RavlinLib", "*/", ""}));
  std::vector<std::int64_t> column_of(model.skeleton.bones.size(), -1);
  std::vector<float> row;
  for (std::size_t i = 0; i < model.meshes.size(); ++i) {
    RAVLIN_TRY(write_bind_procedure(out, model, i, names, column_of, row));
  }
  RAVLIN_TRY(write_lines(out, {"global proc RunAdvancedScript()", "{"}));
  for (const std::string& transform : names.meshes) {
    RAVLIN_TRY(out.write_line("\tcatch(" + transform + "_BindFunc());"));
  }
  // The fixed end opens with the "}" that closes RunAdvancedScript, then defines NamespacePurge
  // and runs both procedures.
  out.start(kScriptEnd);
  return out.spill_all();
}

Result<void, ModelWriteError> write_bind_script(const std::filesystem::path& path, const Model& model,
                                                const SceneNames& names) {
  // The script sits beside the scene, named with the scene's stem plus "_BIND" and the extension
  // text_file_path gives for "mel". Example: out/hero.ma leads to out/hero_BIND.
  std::filesystem::path script = path.parent_path() / path.filename().stem();
  script += "_BIND";
  RAVLIN_TRY_ASSIGN(const auto script_path, text_file_path(script, "mel"));
  RAVLIN_TRY_ASSIGN(auto out, TextFileWriter::create(script_path));
  RAVLIN_TRY(write_bind_script_body(out, model, names));
  return out.finish();
}

// The root must come before the meshes parented to it. The meshes must come before
// write_materials, whose links name their shapes.
Result<void, ModelWriteError> write_scene_body(TextFileWriter& out, const Model& model, const SceneNames& names) {
  out.start(kPreamble);
  RAVLIN_TRY(out.spill_all());
  RAVLIN_TRY(out.write_line("createNode transform -n \"" + names.root + "\";"));
  RAVLIN_TRY(out.write_line("\tsetAttr \".ove\" yes;"));
  for (std::size_t i = 0; i < model.meshes.size(); ++i) RAVLIN_TRY(write_mesh(out, model.meshes[i], i, names));
  RAVLIN_TRY(write_materials(out, model, names));
  if (!model.skeleton.bones.empty()) RAVLIN_TRY(write_joints(out, model, names));
  return ok;
}

}  // namespace

// Gives the same range text as the writer, for a count passed in. Example: 4 gives "0:3".
std::string maya_index_range(std::uint64_t count) {
  std::string text;
  append_index_range(text, count);
  return text;
}

// The names are computed once from the path's stem and shared by the scene and the script, so both
// files agree on every node name.
Result<void, ModelWriteError> write_model_maya(const std::filesystem::path& path, const Model& model) {
  RAVLIN_TRY(validate_for_writing(model, ModelFileType::Maya));
  RAVLIN_TRY_ASSIGN(const auto scene_path, text_file_path(path, "ma"));
  const SceneNames names = make_names(path_stem_text(path), model);
  RAVLIN_TRY_ASSIGN(auto scene, TextFileWriter::create(scene_path));
  RAVLIN_TRY(write_scene_body(scene, model, names));
  // The script is written while the scene is still open, and the scene is finished either way. If
  // both fail, the script's error is the one returned.
  if (!model.skeleton.bones.empty()) {
    auto script = write_bind_script(path, model, names);
    auto closed = scene.finish();
    if (!script) return script;
    return closed;
  }
  return scene.finish();
}

}  // namespace ravlin::model
