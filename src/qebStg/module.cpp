// Loading and unloading SQLite.
#include <dlfcn.h>

#include "pal/os/palSystem.h"
#include "pal/palPort.h"
#include "qebStg/storage.h"
#include "qebStg/vfs.h"

using namespace qebStg;

// Constant-initialized, so the table is already empty before the constructor of a global could ask
// it whether SQLite is loaded.
constinit SqliteApi qebStg::gSqlite{};

namespace {

// dlerror() gives null when no error is pending, which the %s of the log lines could not take.
const char* loaderError() {
  const char* text = dlerror();
  return text != nullptr ? text : "";
}

// `find` takes the pointer type from the field it fills. The chain stops at the first missing
// name, and the fields after it keep what they held.
bool resolve(void* library, SqliteApi& api) {
  const auto find = [library]<typename Function>(Function& function, const char* name) {
    function = reinterpret_cast<Function>(palGetProcAddress(library, name));
    return function != nullptr;
  };
  return find(api.open, "sqlite3_open") && find(api.exec, "sqlite3_exec") && find(api.finalize, "sqlite3_finalize") &&
         find(api.close, "sqlite3_close") && find(api.prepare, "sqlite3_prepare_v2") &&
         find(api.bindBlob, "sqlite3_bind_blob") && find(api.step, "sqlite3_step") &&
         find(api.dataCount, "sqlite3_data_count") && find(api.columnType, "sqlite3_column_type") &&
         find(api.columnInt, "sqlite3_column_int") && find(api.columnBytes, "sqlite3_column_bytes") &&
         find(api.columnName, "sqlite3_column_name") && find(api.columnBlob, "sqlite3_column_blob") &&
         find(api.busyTimeout, "sqlite3_busy_timeout") && find(api.changes, "sqlite3_changes") &&
         find(api.bindInt64, "sqlite3_bind_int64") && find(api.columnInt64, "sqlite3_column_int64") &&
         find(api.openV2, "sqlite3_open_v2") && find(api.fileControl, "sqlite3_file_control") &&
         find(api.vfsFind, "sqlite3_vfs_find") && find(api.vfsRegister, "sqlite3_vfs_register") &&
         find(api.vfsUnregister, "sqlite3_vfs_unregister");
}

}  // namespace

qebResult_t qebStgModuleInit(void** phModule) {
  pal::Trace trace{kSystemStorage};
  if (phModule == nullptr) return trace.warn(kFailure, "hModulePtr is NULL\n");

  const char* name = palPortSqliteLibrary();
  // If a step after the load fails, the handle's destructor runs the full unload, which also
  // clears a half-filled gSqlite. Only release() hands the library to the caller.
  pal::Handle<void*, qebStgModuleUninit> library{palLoadLibrary(name)};
  if (!library) return trace.warn(kFailure, "Load %s library failed %s\n", name, loaderError());
  if (!resolve(library.get(), gSqlite)) return trace.warn(kFailure, "Null function pointer(s). %s\n", loaderError());
  QEB_TRY(trace, registerVfs(trace));

  *phModule = library.release();
  trace.status("Module initialized successfully\n");
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t qebStgModuleUninit(void* hModule) {
  pal::Trace trace{kSystemStorage};
  if (hModule == nullptr) return trace.warn(kFailure, "Invalid module handle.\n");
  // The VFS goes first, as unregistering it calls through gSqlite into the library.
  if (gSqlite.loaded()) unregisterVfs();
  forgetEnrollmentIds();
  // Cleared before the library goes, so that no pointer is left into unmapped code. Should the
  // unloading fail, the module still counts as not initialized.
  gSqlite = {};
  if (palFreeLibrary(hModule) == 0) return trace.warn(kFailure, "Failed to unload library. %s\n", loaderError());
  return trace.leave(QEB_RESULT_OK);
}

// Needs no loaded module, so a buffer can be given back after the unload as well.
qebResult_t qebStgFree(void* buffer) {
  pal::Trace trace{kSystemStorage};
  pal::deallocate(buffer);
  return trace.leave(QEB_RESULT_OK);
}
