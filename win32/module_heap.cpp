// The module's nothrow new and its deletes, straight on the C runtime's heap.
// libstdc++'s own nothrow new wraps the throwing one in a try block and so
// links in the exception runtime, whose emergency pool is a static
// constructor that allocates as soon as the DLL is loaded. With these the
// DLL runs no constructor of libstdc++'s at load.
#include <cstdlib>
#include <new>

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return std::malloc(size == 0 ? 1 : size);
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return std::malloc(size == 0 ? 1 : size);
}

void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
