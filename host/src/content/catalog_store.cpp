#include "catalog_store.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace veldra::content {

// ---- builder ---------------------------------------------------------------

CatalogBuilder::CatalogBuilder(std::string text) : owned_(std::make_shared<Owned>()) { owned_->text = std::move(text); }

FieldRef CatalogBuilder::inText(std::string_view view) const {
  return FieldRef{static_cast<std::uint32_t>(view.data() - owned_->text.data()),
                  static_cast<std::uint32_t>(view.size())};
}

FieldRef CatalogBuilder::addExtra(std::initializer_list<std::string_view> pieces) {
  std::string& extra = owned_->extra;
  const std::size_t at = extra.size();
  for (std::string_view piece : pieces) extra.append(piece);
  // Past the region's limit the reference is meaningless; tooLarge() reports it.
  return FieldRef{static_cast<std::uint32_t>(at) | FieldRef::kExtraBit, static_cast<std::uint32_t>(extra.size() - at)};
}

std::string_view CatalogBuilder::view(FieldRef ref) const {
  if (ref.off == FieldRef::kAbsent) return {};
  if (ref.off & FieldRef::kExtraBit)
    return std::string_view(owned_->extra).substr(ref.off & ~FieldRef::kExtraBit, ref.len);
  return std::string_view(owned_->text).substr(ref.off, ref.len);
}

bool CatalogBuilder::tooLarge() const {
  return owned_->text.size() >= FieldRef::kExtraBit || owned_->extra.size() >= FieldRef::kExtraBit - 1;
}

void CatalogBuilder::setGuideUrls(const std::vector<std::string_view>& urls) {
  if (urls.empty()) return;
  // Collected before joining: the addresses may lie in the extra region itself.
  std::string joined;
  for (std::string_view url : urls) {
    if (!joined.empty()) joined += '\n';
    joined += url;
  }
  guideUrls_ = addExtra({joined});
}

std::shared_ptr<const CatalogData> CatalogBuilder::finish(std::string via, const CatalogMeta& meta) {
  auto data = std::make_shared<CatalogData>();
  data->text = owned_->text;
  data->extra = owned_->extra;
  data->items = owned_->items;
  data->categories = owned_->categories;
  data->via = std::move(via);
  data->sourceHash = meta.sourceHash;
  data->syncedAtMs = meta.syncedAtMs;
  data->guideUrls = guideUrls_;
  for (const ItemRecord& r : owned_->items) {
    if (r.kind < kKindCount) ++data->kindCounts[r.kind];
    if (r.flags & ItemRecord::kHasArchive) data->widestArchiveDays = std::max(data->widestArchiveDays, r.archiveDays);
  }
  data->storage = owned_;
  return data;
}

void CatalogData::releasePages() const {
#ifndef _WIN32
  // A private read-only file mapping: dropped pages are read again from the file.
  if (!mapped.empty()) madvise(const_cast<unsigned char*>(mapped.data()), mapped.size(), MADV_DONTNEED);
#endif
}

// ---- cache file ------------------------------------------------------------
//
// Layout (little-endian, every section 8-byte aligned):
//   Header (kHeaderSize bytes), categories, items, text region, extra region.
// The checksum covers every byte after its own field.

namespace {

// The last two characters are the format's version: a file of another version
// reads as corrupt, so it is deleted and the catalog loaded again.
constexpr char kMagic[8] = {'V', 'L', 'D', 'C', 'A', 'T', '0', '3'};
constexpr std::size_t kHashMax = 128;

struct Header {
  char magic[8];
  std::uint64_t checksum;
  std::uint64_t categoryCount;
  std::uint64_t itemCount;
  std::uint64_t textSize;
  std::uint64_t extraSize;
  std::int64_t syncedAtMs;
  std::uint64_t totalSize;
  char via[8];
  std::uint32_t hashSize;
  std::uint32_t reserved;
  FieldRef guideUrls;
  char sourceHash[kHashMax];
  std::uint64_t kindCounts[kKindCount];  // as CatalogData's, checked against the records
  std::int32_t widestArchiveDays;
  std::uint32_t reserved2;
};
constexpr std::size_t kHeaderSize = sizeof(Header);
static_assert(kHeaderSize % 8 == 0);

constexpr std::size_t padded(std::size_t n) { return (n + 7) & ~std::size_t{7}; }

// A 64-bit checksum over four interleaved lanes of 8-byte words: fast enough to
// check a 100 MB file in a few tens of milliseconds, and any cut, flipped or
// shifted byte changes it. Fed in pieces of any size, it gives what one call
// over the joined bytes gives, so the writer hashes each section as it writes it.
class Checksum {
 public:
  void update(const unsigned char* p, std::size_t n) {
    total_ += n;
    if (pendingSize_ > 0) {
      const std::size_t take = std::min(n, kBlock - pendingSize_);
      std::memcpy(pending_ + pendingSize_, p, take);
      pendingSize_ += take;
      p += take;
      n -= take;
      if (pendingSize_ < kBlock) return;
      block(pending_);
      pendingSize_ = 0;
    }
    for (; n >= kBlock; p += kBlock, n -= kBlock) block(p);
    std::memcpy(pending_, p, n);
    pendingSize_ = n;
  }

  std::uint64_t finish() const {
    std::uint64_t h = total_ * kMul;
    for (std::size_t i = 0; i < pendingSize_; ++i) h = (h ^ pending_[i]) * 0x100000001b3ull;
    for (int k = 0; k < 4; ++k) {
      h ^= lane_[k] + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
      h *= kMul;
    }
    return h ^ (h >> 31);
  }

 private:
  static constexpr std::size_t kBlock = 32;
  static constexpr std::uint64_t kMul = 0x9e3779b97f4a7c15ull;

  void block(const unsigned char* p) {
    for (int k = 0; k < 4; ++k) {
      std::uint64_t w;
      std::memcpy(&w, p + 8 * k, 8);
      lane_[k] = (lane_[k] ^ w) * kMul;
      lane_[k] ^= lane_[k] >> 29;
    }
  }

  std::uint64_t lane_[4] = {0x243f6a8885a308d3ull, 0x13198a2e03707344ull, 0xa4093822299f31d0ull, 0x082efa98ec4e6c89ull};
  unsigned char pending_[kBlock] = {};
  std::size_t pendingSize_ = 0;
  std::uint64_t total_ = 0;
};

// Bytes after the header's checksum field, which the checksum covers.
constexpr std::size_t kCoveredFrom = offsetof(Header, checksum) + sizeof(Header::checksum);

// The bytes of a whole cache file, alive while any catalog read from it is. On
// POSIX systems a read-only mapping (pages are read as they are touched, and a
// rename over the file leaves the mapping intact). Windows refuses to replace a
// file while a section maps it, which would stop the next write of the cache,
// so there the file is read into memory and closed at once.
class Mapping {
 public:
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  ~Mapping() {
#ifndef _WIN32
    if (data_ != nullptr) munmap(const_cast<unsigned char*>(data_), size_);
#endif
  }
  static std::shared_ptr<Mapping> open(const std::filesystem::path& path, std::string& failure);
  const unsigned char* data() const { return data_; }
  std::size_t size() const { return size_; }
  // Gives back the whole pages inside bytes [from, to) (see CatalogData::releasePages).
  void release(std::size_t from, std::size_t to) const {
#ifndef _WIN32
    static const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t first = (from + page - 1) / page * page, last = to / page * page;
    if (first < last) madvise(const_cast<unsigned char*>(data_) + first, last - first, MADV_DONTNEED);
#else
    (void)from;
    (void)to;
#endif
  }

 private:
  Mapping() = default;
  const unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
#ifdef _WIN32
  std::unique_ptr<std::uint64_t[]> owned_;  // 8-byte aligned, as the records need
#endif
};

std::shared_ptr<Mapping> Mapping::open(const std::filesystem::path& path, std::string& failure) {
  std::shared_ptr<Mapping> m(new Mapping);
  failure = "cache_missing";
#ifdef _WIN32
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  LARGE_INTEGER size{};
  const bool sized = GetFileSizeEx(file, &size) != 0;
  if (!sized || size.QuadPart <= 0) {
    CloseHandle(file);
    if (sized) failure = "cache_corrupt";
    return nullptr;
  }
  const auto total = static_cast<std::size_t>(size.QuadPart);
  m->owned_.reset(new std::uint64_t[(total + 7) / 8]);
  auto* out = reinterpret_cast<unsigned char*>(m->owned_.get());
  std::size_t done = 0;
  while (done < total) {
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(total - done, 1u << 30));
    if (!ReadFile(file, out + done, want, &got, nullptr) || got == 0) break;
    done += got;
  }
  CloseHandle(file);
  if (done != total) return nullptr;
  m->data_ = out;
  m->size_ = total;
#else
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (fstat(fd, &st) != 0 || st.st_size <= 0) {
    if (st.st_size == 0) failure = "cache_corrupt";
    ::close(fd);
    return nullptr;
  }
  void* view = mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  if (view == MAP_FAILED) return nullptr;
  m->data_ = static_cast<const unsigned char*>(view);
  m->size_ = static_cast<std::size_t>(st.st_size);
#endif
  failure.clear();
  return m;
}

bool refInside(FieldRef ref, std::uint64_t textSize, std::uint64_t extraSize) {
  if (ref.off == FieldRef::kAbsent) return true;
  const std::uint64_t off = ref.off & ~FieldRef::kExtraBit;
  const std::uint64_t size = (ref.off & FieldRef::kExtraBit) ? extraSize : textSize;
  return off <= size && ref.len <= size - off;
}

}  // namespace

namespace {

// Writes the file and answers the checksum it holds; a failure text in `failure`.
std::uint64_t writeFile(const std::filesystem::path& path, const Catalog& catalog, std::string& failure) {
  const CatalogData& d = catalog.data();
  failure.clear();
  if (d.via.size() > sizeof(Header::via) || d.sourceHash.size() > kHashMax) {
    failure = "cache_unsupported";
    return 0;
  }
  Header h{};
  std::memcpy(h.magic, kMagic, sizeof kMagic);
  h.categoryCount = d.categories.size();
  h.itemCount = d.items.size();
  h.textSize = d.text.size();
  h.extraSize = d.extra.size();
  h.syncedAtMs = d.syncedAtMs;
  std::memcpy(h.via, d.via.data(), d.via.size());
  h.hashSize = static_cast<std::uint32_t>(d.sourceHash.size());
  h.guideUrls = d.guideUrls;
  std::memcpy(h.sourceHash, d.sourceHash.data(), d.sourceHash.size());
  for (std::size_t k = 0; k < kKindCount; ++k) h.kindCounts[k] = d.kindCounts[k];
  h.widestArchiveDays = d.widestArchiveDays;

  const std::size_t categoryBytes = d.categories.size() * sizeof(CategoryRecord);
  const std::size_t itemBytes = d.items.size() * sizeof(ItemRecord);
  h.totalSize = kHeaderSize + categoryBytes + itemBytes + padded(d.text.size()) + padded(d.extra.size());

  std::filesystem::path temp = path;
  temp += ".tmp";
  const auto fail = [&temp, &failure] {
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    failure = "cache_write_failed";
    return std::uint64_t{0};
  };
  Checksum sum;
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return fail();
    // Sections go straight from the catalog to the file, hashed on the way in
    // pieces that are still in the processor's cache: no copy of the whole file
    // is made. The header goes first with its checksum filled in at the end.
    out.write(reinterpret_cast<const char*>(&h), kHeaderSize);
    sum.update(reinterpret_cast<const unsigned char*>(&h) + kCoveredFrom, kHeaderSize - kCoveredFrom);
    const auto section = [&out, &sum](const void* data, std::size_t size) {
      constexpr std::size_t kPiece = std::size_t{1} << 20;
      const auto* p = static_cast<const unsigned char*>(data);
      for (std::size_t done = 0; done < size && out; done += kPiece) {
        const std::size_t n = std::min(kPiece, size - done);
        sum.update(p + done, n);
        out.write(reinterpret_cast<const char*>(p + done), static_cast<std::streamsize>(n));
      }
      static constexpr unsigned char kZeros[8] = {};
      const std::size_t pad = padded(size) - size;
      sum.update(kZeros, pad);
      out.write(reinterpret_cast<const char*>(kZeros), static_cast<std::streamsize>(pad));
    };
    // Record arrays are multiples of 8 bytes, so they take no padding.
    section(d.categories.data(), categoryBytes);
    section(d.items.data(), itemBytes);
    section(d.text.data(), d.text.size());
    section(d.extra.data(), d.extra.size());
    h.checksum = sum.finish();
    out.seekp(static_cast<std::streamoff>(offsetof(Header, checksum)));
    out.write(reinterpret_cast<const char*>(&h.checksum), sizeof h.checksum);
    out.flush();
    if (!out) return fail();
  }
#ifndef _WIN32
  // The data reaches the disk before the rename makes it the cache.
  const int fd = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
#endif
  std::error_code ec;
  std::filesystem::rename(temp, path, ec);
  if (ec) return fail();
  return h.checksum;
}

// readCatalogFile; with `expected`, a file whose checksum differs is refused too.
BuildResult readFile(const std::filesystem::path& path, const std::uint64_t* expected) {
  std::string failure;
  std::shared_ptr<Mapping> map = Mapping::open(path, failure);
  if (!map) return {nullptr, failure};
  const unsigned char* p = map->data();
  const std::size_t size = map->size();
  const BuildResult corrupt{nullptr, "cache_corrupt"};
  if (size < kHeaderSize) return corrupt;
  Header h;
  std::memcpy(&h, p, kHeaderSize);
  if (std::memcmp(h.magic, kMagic, sizeof kMagic) != 0 || h.totalSize != size || h.hashSize > kHashMax) return corrupt;
  if (expected != nullptr && h.checksum != *expected) return corrupt;
  if (!refInside(h.guideUrls, h.textSize, h.extraSize)) return corrupt;
  // Counts are bounded by the file's length before any product is formed.
  if (h.categoryCount > size / sizeof(CategoryRecord) || h.itemCount > size / sizeof(ItemRecord) || h.textSize > size ||
      h.extraSize > size) {
    return corrupt;
  }
  const std::uint64_t expectedSize = kHeaderSize + h.categoryCount * sizeof(CategoryRecord) +
                                     h.itemCount * sizeof(ItemRecord) + padded(h.textSize) + padded(h.extraSize);
  if (expectedSize != size) return corrupt;
  // The checks read the file in slices and give each back when done, so that
  // the whole file is never resident at once.
  constexpr std::size_t kSlice = std::size_t{16} << 20;
  Checksum sum;
  for (std::size_t at = kCoveredFrom; at < size; at += kSlice) {
    const std::size_t n = std::min(kSlice, size - at);
    sum.update(p + at, n);
    map->release(at, at + n);
  }
  if (sum.finish() != h.checksum) return corrupt;

  const auto* categories = reinterpret_cast<const CategoryRecord*>(p + kHeaderSize);
  const auto* items = reinterpret_cast<const ItemRecord*>(p + kHeaderSize + h.categoryCount * sizeof(CategoryRecord));
  const auto* textStart = reinterpret_cast<const char*>(items + h.itemCount);
  const char* extraStart = textStart + padded(h.textSize);
  // Every reference is checked once, so a reader never leaves the mapping, and
  // the header's facts must be those of the records.
  for (std::size_t i = 0; i < h.categoryCount; ++i) {
    const CategoryRecord& c = categories[i];
    if (c.kind >= kKindCount || !refInside(c.id, h.textSize, h.extraSize) ||
        !refInside(c.name, h.textSize, h.extraSize)) {
      return corrupt;
    }
  }
  std::uint64_t kindCounts[kKindCount] = {};
  std::int32_t widestArchiveDays = 0;
  for (std::size_t i = 0; i < h.itemCount; ++i) {
    const ItemRecord& r = items[i];
    if (r.kind >= kKindCount) return corrupt;
    for (const FieldRef& f : r.fields) {
      if (!refInside(f, h.textSize, h.extraSize)) return corrupt;
    }
    ++kindCounts[r.kind];
    if (r.flags & ItemRecord::kHasArchive) widestArchiveDays = std::max(widestArchiveDays, r.archiveDays);
    if (constexpr std::size_t kEvery = kSlice / sizeof(ItemRecord); (i + 1) % kEvery == 0) {
      const auto done = static_cast<std::size_t>(reinterpret_cast<const unsigned char*>(&r + 1) - p);
      map->release(done - kEvery * sizeof(ItemRecord), done);
    }
  }
  if (!std::equal(std::begin(kindCounts), std::end(kindCounts), std::begin(h.kindCounts)) ||
      widestArchiveDays != h.widestArchiveDays) {
    return corrupt;
  }

  auto data = std::make_shared<CatalogData>();
  data->categories = std::span<const CategoryRecord>(categories, h.categoryCount);
  data->items = std::span<const ItemRecord>(items, h.itemCount);
  data->text = std::string_view(textStart, h.textSize);
  data->extra = std::string_view(extraStart, h.extraSize);
  data->via.assign(h.via, strnlen(h.via, sizeof h.via));
  data->sourceHash.assign(h.sourceHash, h.hashSize);
  data->syncedAtMs = h.syncedAtMs;
  data->guideUrls = h.guideUrls;
  for (std::size_t k = 0; k < kKindCount; ++k) data->kindCounts[k] = static_cast<std::size_t>(h.kindCounts[k]);
  data->widestArchiveDays = h.widestArchiveDays;
#ifndef _WIN32
  data->mapped = std::span<const unsigned char>(p, size);
#endif
  data->storage = map;
  // The checks read every page; none of them is needed until a question asks.
  data->releasePages();
  return {std::make_shared<const Catalog>(std::move(data)), {}};
}

}  // namespace

std::string writeCatalogFile(const std::filesystem::path& path, const Catalog& catalog) {
  std::string failure;
  writeFile(path, catalog, failure);
  return failure;
}

BuildResult readCatalogFile(const std::filesystem::path& path) { return readFile(path, nullptr); }

WrittenCatalog writeCatalogFileAndMap(const std::filesystem::path& path, const Catalog& catalog) {
  WrittenCatalog out;
  const std::uint64_t written = writeFile(path, catalog, out.failure);
  if (!out.failure.empty()) return out;
#ifndef _WIN32
  // The checksum ties the file read back to the one written; the shapes are
  // compared as well because the twin's views stand in for `catalog`'s one for one.
  BuildResult read = readFile(path, &written);
  const CatalogData& d = catalog.data();
  if (read.catalog != nullptr) {
    const CatalogData& m = read.catalog->data();
    if (m.items.size() == d.items.size() && m.categories.size() == d.categories.size() &&
        m.text.size() == d.text.size() && m.extra.size() == d.extra.size()) {
      out.mapped = std::move(read.catalog);
    }
  }
#else
  (void)written;
#endif
  return out;
}

}  // namespace veldra::content
