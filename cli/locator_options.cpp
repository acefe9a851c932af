// --media-path and --allow-any-locator: where the media of a file's locators
// may be looked for.  Every command takes them, after its name; they set the
// media folder options every MediaFile of this run starts with, before the
// command runs (CLI11 runs option callbacks before the command's callback).
#include <CLI/CLI.hpp>

#include "command.h"
#include "media/media_file.h"

namespace omfsrc::cli {

void addLocatorOptions(CLI::App& cmd) {
  cmd.add_option_function<std::vector<std::string>>(
         "--media-path",
         [](const std::vector<std::string>& folders) {
           paths::MediaFolderOptions options = defaultMediaFolderOptions();
           options.mediaPath.insert(options.mediaPath.end(), folders.begin(), folders.end());
           setDefaultMediaFolderOptions(options);
         },
         "Also look for media that locators name in FOLDER (repeatable; OMFSRC_MEDIA_PATH "
         "adds more, separated by ':')")
      ->type_name("FOLDER")
      ->expected(1)
      ->allow_extra_args(false)  // one folder an occurrence: what follows is the command's own
      ->check(CLI::ExistingDirectory)
      ->take_all();
  cmd.add_flag_function(
      "--allow-any-locator",
      [](int64_t) {
        paths::MediaFolderOptions options = defaultMediaFolderOptions();
        options.anyLocator = true;
        setDefaultMediaFolderOptions(options);
      },
      "Let locators name files outside the media folders (the file's folder, --media-path, "
      "the current directory), such as absolute paths");
}

}  // namespace omfsrc::cli
