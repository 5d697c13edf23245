// Material images for model export: the image folder by the setting, the
// texture names rewritten relative to the model folder, placeholders.
#include "ravlin/app/material_images.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ravlin/model/skeleton.hpp"

namespace ravlin::app {
namespace {

namespace fs = std::filesystem;

// Each case pairs a target with a base folder. In the shown cases, relative_export_path gives the
// target relative to the base when both are absolute. It returns the target unchanged when only
// the base is relative, and nothing when the target is relative.
TEST(MaterialImages, RelativePaths) {
  struct Case {
    fs::path target, base;
    std::optional<fs::path> expected;
  };
  // An absolute folder: on Windows a path needs its drive to be one.
#ifdef _WIN32
  const fs::path root = fs::path("C:/r");
#else
  const fs::path root = fs::path("/r");
#endif
  // Worked example for the first case: from /r/models/chars/hero, three ".." reach /r, then
  // materials/m/tex.png follows, giving ../../../materials/m/tex.png.
  const Case cases[] = {
      {root / "materials" / "m" / "tex.png", root / "models" / "chars" / "hero",
       fs::path("..") / ".." / ".." / "materials" / "m" / "tex.png"},
      {root / "models" / "body" / "_images" / "a.png", root / "models" / "body", fs::path("_images") / "a.png"},
      {root / "x.png", fs::path("rel"), root / "x.png"},
      {fs::path("rel") / "x.png", root, std::nullopt},
      {fs::path("a") / "x.png", fs::path("a") / ".." / "b", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(relative_export_path(c.target, c.base), c.expected) << c.target;
}

// One recorded call of the loader callback: the image folder it was handed and whether it was
// asked to write images.
struct LoaderCall {
  std::optional<fs::path> folder;
  bool export_images;
};

// Every processing setting must call the loader exactly once and turn the loaded name
// "textures/rock" into a name relative to the model folder, with the image type's .png added. Skip
// passes no folder, requests no images and keeps the name. InModelFolder uses _images under the
// model folder. InMaterialFolder uses output_directory/materials plus the source name "env/rock".
TEST(MaterialImages, FolderAndNamesFollowTheSetting) {
  const fs::path root = fs::path("/r");
  const fs::path model_folder = root / "models" / "chars" / "hero";
  using P = utils::ModelMaterialProcessing;
  struct Case {
    P processing;
    std::optional<fs::path> folder;
    bool export_images;
    std::string file_name;
  };
  const Case cases[] = {
      {P::Skip, std::nullopt, false, "textures/rock"},
      // The loader's "/" keeps the image's folders below the image folder.
      {P::InModelFolder, model_folder / "_images", true,
       (fs::path("_images") / "textures" / "rock.png").string()},
      {P::InMaterialFolder, root / "materials" / "env" / "rock", true,
       (fs::path("..") / ".." / ".." / "materials" / "env" / "rock" / "textures" / "rock.png").string()},
  };
  for (const Case& c : cases) {
    // Settings are rebuilt for each case, so only `processing` differs between cases.
    utils::Settings settings;
    settings.output_directory = root;
    settings.image_file_type = utils::ImageFileType::Png;
    settings.model_material_processing = c.processing;
    std::vector<LoaderCall> calls;
    const model::Material material = prepare_material_images(
        settings, "env/rock", {model_folder, true},
        [&](const std::optional<fs::path>& folder, bool export_images) -> ExportResult<model::Material> {
          calls.push_back({folder, export_images});
          model::Material m("rock", "env/rock");
          model::MaterialTexture texture;
          texture.file_name = "textures/rock";
          m.insert_texture(texture);
          return m;
        });
    // ASSERT stops the case before calls[0] is read when the loader ran zero or several times.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].folder, c.folder);
    EXPECT_EQ(calls[0].export_images, c.export_images);
    // ASSERT guards textures()[0] below.
    ASSERT_EQ(material.textures().size(), 1u);
    EXPECT_EQ(material.textures()[0].file_name, c.file_name);
  }
}

// A texture name's folders stay below the image folder: ".." cannot climb
// out of it, and a root is dropped.
TEST(MaterialImages, TextureFoldersStayBelowTheImageFolder) {
  utils::Settings settings;
  settings.output_directory = fs::path("/r");
  settings.image_file_type = utils::ImageFileType::Png;
  settings.model_material_processing = utils::ModelMaterialProcessing::InModelFolder;
  // Worked mapping: each ".." in "../../up" becomes "__", so the name stays inside _images. The
  // leading root of "/abs/x" is dropped. The "." in "a/./b" disappears. Each name gains ".png".
  const struct {
    const char* name;
    fs::path expected;
  } cases[] = {
      {"../../up", fs::path("_images") / "__" / "__" / "up.png"},
      {"/abs/x", fs::path("_images") / "abs" / "x.png"},
      {"a/./b", fs::path("_images") / "a" / "b.png"},
  };
  for (const auto& c : cases) {
    const model::Material material = prepare_material_images(
        settings, "m", {fs::path("/r/models/x"), true},
        [&](const std::optional<fs::path>&, bool) -> ExportResult<model::Material> {
          model::Material m("m", "m");
          model::MaterialTexture texture;
          texture.file_name = c.name;
          m.insert_texture(texture);
          return m;
        });
    // Comparing with fs::path::string() keeps the expected separators native on every platform.
    EXPECT_EQ(material.textures()[0].file_name, c.expected.string()) << c.name;
  }
}

// With no folder and a false flag, the loader gets no folder and no image request, and names come
// back unchanged. When the loader returns an error, the result is a placeholder material. Its name
// is sanitize_asset_name("failed_to_export"), it keeps the requested source name, and it has no
// textures.
TEST(MaterialImages, PreviewKeepsNamesAndFailureIsAPlaceholder) {
  utils::Settings settings;
  settings.output_directory = fs::path("/r");
  settings.model_material_processing = utils::ModelMaterialProcessing::InModelFolder;
  const model::Material preview = prepare_material_images(
      settings, "m", {std::nullopt, false}, [&](const std::optional<fs::path>& folder, bool export_images) {
        EXPECT_FALSE(folder);
        EXPECT_FALSE(export_images);
        model::Material m("m", "m");
        model::MaterialTexture texture;
        texture.file_name = "t";
        m.insert_texture(texture);
        return ExportResult<model::Material>(std::move(m));
      });
  EXPECT_EQ(preview.textures()[0].file_name, "t");

  const model::Material failed =
      prepare_material_images(settings, "env/rock", {fs::path("/r/models/x"), true},
                              [](const std::optional<fs::path>&, bool) -> ExportResult<model::Material> {
                                return Err{ExportFailure::invalid_name()};
                              });
  EXPECT_EQ(failed.name, model::sanitize_asset_name("failed_to_export"));
  EXPECT_EQ(failed.source_name, "env/rock");
  EXPECT_TRUE(failed.textures().empty());
}

}  // namespace
}  // namespace ravlin::app
