// A careless client: it unloads the library and exits without destroying the interface object.
// exiting_client LIBRARY [CYCLES]: before that, takes a second reference and gives it back CYCLES times.
#include <dlfcn.h>
#include <jox/IQuillmar.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  void* library = dlopen(argv[1], RTLD_NOW);
  if (library == nullptr) {
    std::puts(dlerror());
    return 1;
  }
  auto* create = reinterpret_cast<decltype(CreateInterface)*>(dlsym(library, "CreateInterface"));
  auto* destroy = reinterpret_cast<decltype(DestroyInterface)*>(dlsym(library, "DestroyInterface"));

  const qeb::qebInterface_t client{"careless", nullptr};
  qeb::IQuillmar* service = nullptr;
  bool works = create(&client, &service) == QEB_RESULT_OK && service->GetSensorStatus(0) == QEB_RESULT_OK;
  for (int cycle = argc > 2 ? std::atoi(argv[2]) : 0; works && cycle > 0; --cycle) {
    qeb::IQuillmar* other = nullptr;
    works = create(&client, &other) == QEB_RESULT_OK && other->GetSensorStatus(0) == QEB_RESULT_OK &&
            destroy(other) == QEB_RESULT_OK;
  }
  dlclose(library);
  return works ? 0 : 1;
}
