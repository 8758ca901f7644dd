#pragma once
// Storage for the assembly graphs, which make and drop thousands of small
// objects per region and k-mer size: a per-graph arena for the nodes of its
// vertex and edge lists, and a list with room for a few values inline (most
// vertices of a k-mer graph have one or two edges each way, and most edges
// keep the counts of one or two samples).
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

namespace GRAPH {

// Fixed-size objects cut from blocks that live as long as the arena; a
// returned object is handed out again by the next request of its size. A
// handful of sizes is served this way, anything else by the global heap.
class NodeArena {
 public:
  NodeArena() = default;
  NodeArena(const NodeArena&) = delete;
  NodeArena& operator=(const NodeArena&) = delete;
  ~NodeArena() {
    for (void* b : blocks_) ::operator delete(b);
  }

  void* take(size_t bytes) {
    SizeClass* c = classOf(bytes);
    if (!c) return ::operator new(bytes);
    if (c->free) {
      FreeNode* n = c->free;
      c->free = n->next;
      return n;
    }
    if (c->next == c->end) grow(*c);
    void* p = c->next;
    c->next += c->bytes;
    return p;
  }
  void give(void* p, size_t bytes) noexcept {
    SizeClass* c = findClass(bytes);
    if (!c) {
      ::operator delete(p);
      return;
    }
    auto* n = static_cast<FreeNode*>(p);
    n->next = c->free;
    c->free = n;
  }

 private:
  struct FreeNode {
    FreeNode* next;
  };
  struct SizeClass {
    size_t request = 0;  // the size asked for; 0 while the class is unused
    size_t bytes = 0;    // the stride, a whole number of maximal alignments
    size_t blockObjects = 16;
    FreeNode* free = nullptr;
    char* next = nullptr;
    char* end = nullptr;
  };

  static size_t stride(size_t bytes) {
    const size_t a = alignof(std::max_align_t);
    return (std::max(bytes, sizeof(FreeNode)) + a - 1) / a * a;
  }
  SizeClass* findClass(size_t bytes) noexcept {
    for (SizeClass& c : classes_)
      if (c.request == bytes) return &c;
    return nullptr;
  }
  SizeClass* classOf(size_t bytes) {
    if (SizeClass* c = findClass(bytes)) return c;
    for (SizeClass& c : classes_) {
      if (c.request) continue;
      c.request = bytes;
      c.bytes = stride(bytes);
      return &c;
    }
    return nullptr;
  }
  // Blocks double up to a cap, so a small graph stays small and a deep
  // region's graph does not ask the heap thousands of times.
  void grow(SizeClass& c) {
    blocks_.reserve(blocks_.size() + 1);
    char* b = static_cast<char*>(::operator new(c.bytes * c.blockObjects));
    blocks_.push_back(b);
    c.next = b;
    c.end = b + c.bytes * c.blockObjects;
    c.blockObjects = std::min<size_t>(c.blockObjects * 2, 4096);
  }

  std::array<SizeClass, 4> classes_;
  std::vector<void*> blocks_;
};

// A standard allocator over a NodeArena for node-based containers: single
// objects come from the arena, arrays from the global heap. Copies share
// the arena and compare equal exactly when they do.
template <class T>
class ArenaAllocator {
 public:
  using value_type = T;

  explicit ArenaAllocator(NodeArena* arena) noexcept : arena_(arena) {}
  template <class U>
  ArenaAllocator(const ArenaAllocator<U>& other) noexcept : arena_(other.arena()) {}

  T* allocate(size_t n) {
    if (n == 1) return static_cast<T*>(arena_->take(sizeof(T)));
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* p, size_t n) noexcept {
    if (n == 1)
      arena_->give(p, sizeof(T));
    else
      std::allocator<T>().deallocate(p, n);
  }
  NodeArena* arena() const noexcept { return arena_; }

  template <class U>
  bool operator==(const ArenaAllocator<U>& other) const noexcept {
    return arena_ == other.arena();
  }
  template <class U>
  bool operator!=(const ArenaAllocator<U>& other) const noexcept {
    return arena_ != other.arena();
  }

 private:
  NodeArena* arena_;
};

template <class T>
using ArenaList = std::list<T, ArenaAllocator<T>>;

// A list of trivially copyable values in insertion order, with the first
// N held inline and more on the heap; the subset of std::vector the graphs
// use.
template <class T, size_t N = 2>
class InlineList {
  static_assert(N > 0);
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  InlineList() = default;
  InlineList(const InlineList& other) { assign(other); }
  InlineList& operator=(const InlineList& other) {
    if (this != &other) {
      size_ = 0;
      assign(other);
    }
    return *this;
  }
  ~InlineList() {
    if (data_ != inline_) ::operator delete(data_);
  }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }
  T& front() { return data_[0]; }
  const T& front() const { return data_[0]; }
  T& back() { return data_[size_ - 1]; }
  const T& back() const { return data_[size_ - 1]; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }

  void push_back(T value) {
    if (size_ == capacity_) grow();
    data_[size_++] = value;
  }
  void pop_back() { size_--; }
  // Removes the element at i, keeping the order of the rest.
  void eraseAt(size_t i) {
    std::copy(data_ + i + 1, data_ + size_, data_ + i);
    size_--;
  }
  void clear() { size_ = 0; }

 private:
  void assign(const InlineList& other) {
    for (const T& v : other) push_back(v);
  }
  // Out of line: the rare path, and inlined after a clear() it draws a
  // false bounds warning on the inline buffer.
  [[gnu::noinline]] void grow() {
    size_t capacity = static_cast<size_t>(capacity_) * 2;
    T* data = static_cast<T*>(::operator new(capacity * sizeof(T)));
    std::copy(data_, data_ + size_, data);
    if (data_ != inline_) ::operator delete(data_);
    data_ = data;
    capacity_ = static_cast<uint32_t>(capacity);
  }

  T* data_ = inline_;
  uint32_t size_ = 0;
  uint32_t capacity_ = static_cast<uint32_t>(N);
  T inline_[N]{};
};

}  // namespace GRAPH
