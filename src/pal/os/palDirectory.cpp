#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "pal/debug/palTrace.h"
#include "pal/os/palFile.h"

struct palDirHandle_t {
  DIR* stream;
  palDirEntry_t entry;
};

namespace {

constexpr int kMaxOpenDirectories = 1024;
constexpr mode_t kSharedFolderMode = 0775;

struct palDirWalkLevel_t {
  const char* pattern;
  uint32_t count;
  palDirWalkCallback_t callback;
  void* context;
};

// nftw passes no context. A callback may start a walk of its own, which puts this back when it ends.
thread_local palDirWalkLevel_t* tWalk;

bool endsWith(const char* path, const char* pattern) {
  const uint32_t pathLength = palStrlen(path);
  const uint32_t length = palStrlen(pattern);
  return pathLength >= length && palStricmp(path + pathLength - length, pattern) == 0;
}

int visit(const char* path, const struct stat*, int kind, FTW*) {
  palDirWalkLevel_t& walk = *tWalk;
  const bool isDirectory = kind == FTW_D && palStrcmp(path, ".") != 0 && palStrcmp(path, "..") != 0;
  bool counts = isDirectory;
  bool reported = isDirectory;
  if (walk.pattern != nullptr) {
    const bool forDirectories = walk.pattern[0] == '/' || walk.pattern[0] == '\\';
    const bool matches = endsWith(path, walk.pattern);
    counts = kind == FTW_F ? matches : isDirectory && forDirectories && palStrlen(path) >= palStrlen(walk.pattern);
    reported = counts && matches;
  }
  if (counts) ++walk.count;
  if (reported && walk.callback != nullptr) walk.callback(walk.context, walk.count, path);
  return 0;
}

}  // namespace

palDirHandle_t* palDirOpen(const char* path) {
  auto directory = pal::make<palDirHandle_t>();
  if (!directory) return nullptr;
  directory->stream = pal::openListing(path);
  return directory->stream != nullptr ? directory.release() : nullptr;
}

palDirEntry_t* palDirRead(palDirHandle_t* hDir) {
  const dirent* found = hDir != nullptr ? readdir(hDir->stream) : nullptr;
  if (found == nullptr) return nullptr;
  palStrcpy(hDir->entry.name, sizeof hDir->entry.name, found->d_name);
  return &hDir->entry;
}

int palDirClose(palDirHandle_t* hDir) {
  if (hDir == nullptr) return 0;
  closedir(hDir->stream);
  pal::destroy(hDir);
  return 1;
}

uint32_t palDirWalk(const char* path, const char* pattern, uint32_t /*reserved*/, palDirWalkCallback_t callback,
                    void* context) {
  palDirWalkLevel_t walk{pattern, 0, callback, context};
  palDirWalkLevel_t* const outer = std::exchange(tWalk, &walk);
  const int status = nftw(pal::NativePath{path}.c_str(), visit, kMaxOpenDirectories, FTW_PHYS);
  tWalk = outer;
  if (status == 0) return walk.count;
  pal::Log{pal::kSystemGeneral}.error("nftw error %d\n", status);
  return 0;
}

qebResult_t palDirCreate(const char* path) {
  if (path == nullptr || mkdir(pal::Reached{path}.c_str(), 0777) == 0) return QEB_RESULT_OK;
  return errno == EEXIST ? QEB_RESULT_GEN_OBJECT_DOESNT_EXIST : QEB_RESULT_SYS_ERROR;
}

bool pal::ensureFolder(const char* path) {
  return palFileAccess(path, F_OK) == 0 || mkdir(Reached{path}.c_str(), kSharedFolderMode) == 0;
}

bool pal::ensureOwnFolder(const char* path) {
  constexpr mode_t kOwnerOnlyFolder = 0700;
  if (mkdir(Reached{path}.c_str(), kOwnerOnlyFolder) != 0 && errno != EEXIST) return false;
  // A name in the folder, which is what isOwnFolderOf judges the folder of. The folder's own name must not end in a
  // slash, which would follow a symlink at it.
  const std::string_view folder{path};
  const size_t end = folder.find_last_not_of('/');
  char inside[PAL_MAX_PATH];
  return end != std::string_view::npos &&
         palSprintf(inside, sizeof inside, "%.*s/", static_cast<int>(end + 1), path) >= 0 && isOwnFolderOf(inside);
}

qebResult_t palDirPathCreate(const char* path) {
  char partial[PAL_MAX_PATH];
  if (path == nullptr || palStrcpy(partial, sizeof partial, path) == nullptr) return QEB_RESULT_GEN_BAD_PARAM;
  uint32_t length = palStrlen(partial);
  if (std::string_view{partial}.ends_with('/')) partial[--length] = '\0';

  for (uint32_t at = 1; at < length; ++at) {
    if (partial[at] != '/') continue;
    partial[at] = '\0';
    const qebResult_t result = palDirCreate(partial);
    if (result != QEB_RESULT_OK && result != QEB_RESULT_GEN_OBJECT_DOESNT_EXIST) return result;
    partial[at] = '/';
  }
  return palDirCreate(partial);
}

uint32_t palGetCurrentDirectory(char* buffer, uint32_t size) {
  return getcwd(buffer, size) != nullptr ? palStrlen(buffer) : 0;
}
