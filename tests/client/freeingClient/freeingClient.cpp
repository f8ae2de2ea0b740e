// A client that gives FreeBuffer and joxExBufferFree what is not a buffer of theirs: its own reference, another one.
// freeing_client LIBRARY: each is refused, nothing is freed, and both references go on working.
#include <dlfcn.h>
#include <jox/IQuillmar.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  void* library = dlopen(argv[1], RTLD_NOW);
  if (library == nullptr) {
    std::puts(dlerror());
    return 1;
  }
  auto* create = reinterpret_cast<decltype(CreateInterface)*>(dlsym(library, "CreateInterface"));
  auto* destroy = reinterpret_cast<decltype(DestroyInterface)*>(dlsym(library, "DestroyInterface"));
  auto* bufferFree = reinterpret_cast<qebResult_t (*)(void*)>(dlsym(library, "joxExBufferFree"));

  const qeb::qebInterface_t client{"freeing", nullptr};
  qeb::IQuillmar* service = nullptr;
  qeb::IQuillmar* other = nullptr;
  if (create(&client, &service) != QEB_RESULT_OK || create(&client, &other) != QEB_RESULT_OK) return 1;
  const struct {
    const char* what;
    qebResult_t answer;
  } frees[] = {
      {"FreeBuffer of its own reference", service->FreeBuffer(service)},
      {"FreeBuffer of another reference", service->FreeBuffer(other)},
      {"joxExBufferFree of a reference", bufferFree(other)},
  };
  int status = 0;
  for (const auto& [what, answer] : frees) {
    if (answer == QEB_RESULT_GEN_BAD_PARAM) continue;
    std::printf("%s answered %u\n", what, answer);
    status = 1;
  }
  if (service->GetSensorStatus(0) != QEB_RESULT_OK || other->GetSensorStatus(0) != QEB_RESULT_OK ||
      destroy(other) != QEB_RESULT_OK || destroy(service) != QEB_RESULT_OK) {
    std::puts("a reference stopped working");
    status = 1;
  }
  dlclose(library);
  return status;
}
