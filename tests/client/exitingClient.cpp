// A careless client: it unloads the library and exits without destroying the interface object.
#include <dlfcn.h>
#include <jox/IQuillmar.h>

#include <cstdio>

int main(int, char** argv) {
  void* library = dlopen(argv[1], RTLD_NOW);
  if (library == nullptr) {
    std::puts(dlerror());
    return 1;
  }
  auto* create = reinterpret_cast<decltype(CreateInterface)*>(dlsym(library, "CreateInterface"));

  const qeb::qebInterface_t client{"careless", nullptr};
  qeb::IQuillmar* service = nullptr;
  const bool works = create(&client, &service) == QEB_RESULT_OK && service->GetSensorStatus(0) == QEB_RESULT_OK;
  dlclose(library);
  return works ? 0 : 1;
}
