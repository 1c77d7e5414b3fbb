#include "base/file.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/text.h"

namespace korvo::base {

namespace {

// FolderOf gives the folder that holds path: "." for a bare name.
std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

Error TooLarge(const std::string& path) { return Error(ErrorKind::kTooLarge, "read " + path + ": too large"); }

// TempName gives the temporary file beside path that a write goes to before its rename.
std::string TempName(const std::string& path, const unsigned char (&random)[8]) {
  std::string tmp = path + ".tmp-";
  for (unsigned char b : random) {
    tmp += "0123456789abcdef"[b >> 4];
    tmp += "0123456789abcdef"[b & 15];
  }
  return tmp;
}

// InSystemFolder tells whether path lies in /dev or /proc: what stands there are the system's
// devices and the process's own streams, written to but never replaced.
bool InSystemFolder(const std::string& path, Env& env) {
  std::string full = path;
  if (full.empty() || full.front() != '/') {
    auto cwd = env.CurrentDir();
    if (!cwd.ok()) return false;
    full = *cwd + "/" + full;
  }
  full = CleanPath(full);
  return full.rfind("/dev/", 0) == 0 || full.rfind("/proc/", 0) == 0;
}

// Named gives e with the temporary file's name in its text replaced by the path it stands for:
// the user named the path, not the temporary file.
Error Named(const Error& e, const std::string& tmp, const std::string& path) {
  if (tmp.empty()) return e;
  std::string text = e.message();
  if (size_t at = text.find(tmp); at != std::string::npos) text.replace(at, tmp.size(), path);
  return Error(e.kind(), std::move(text));
}

// ReadLinesFrom reads the open file f as lines into out (its text replaced). The text is read
// over what out.data already holds, grown without zero-filling, so a buffer reused from file to
// file costs only the reads.
void ReadLinesFrom(ReadableFile& f, Lines& out, bool lazy = false) {
  std::string& data = out.data;
  out.lines.clear();
  out.split = true;
  out.first = 0;
  out.last = true;
  // Ordinary files are read in one go into a buffer of their size. Past this size the file is
  // read in chunks so that a giant line stops the reading early.
  constexpr size_t kWholeRead = 8 << 20;
  auto size = static_cast<size_t>(f.Size());
  // Past the small-string size, so the text is on the heap and survives moves of out.
  data.reserve(std::max<size_t>(size + 1, 64));
  bool whole = size <= kWholeRead;
  size_t chunk = whole ? size + 1 : size_t{1} << 20;  // +1 sees growth since the open
  size_t have = 0;        // bytes of the file in data
  size_t line_start = 0;  // start of the line not yet ended by a line feed
  while (true) {
    if (data.size() < have + chunk) GrowForOverwrite(data, have + chunk);
    Result<size_t> got = f.Read(data.data() + have, chunk);
    if (!got.ok()) break;  // keep what was read
    const size_t n = *got;
    have += n;
    if (n == 0) break;
    // A regular file that gives less than asked has ended: no second call to learn it.
    if (whole && n < chunk) break;
    if (whole && have <= size) {
      chunk = size + 1 - have;
      continue;
    }
    whole = false;
    chunk = size_t{1} << 20;
    size_t nl = std::string_view(data.data(), have).rfind('\n');
    if (nl != std::string::npos && nl + 1 > line_start) line_start = nl + 1;
    // The open line is too long even without its carriage return: nothing after it is used.
    if (have - line_start > kMaxLineBytes + 1) {
      have = line_start;
      break;
    }
  }
  data.resize(have);
  // No line of a text this short can be too long: it is the same text split or not.
  if (lazy && have <= kMaxLineBytes) {
    out.split = false;
    out.feeds_made = false;
    return;
  }
  SplitLinesInto(data, kMaxLineBytes, out.lines);
}

Status ReadOpened(Result<std::unique_ptr<ReadableFile>> opened, Lines& out) {
  out.data.clear();
  out.lines.clear();
  out.split = true;
  out.first = 0;
  out.last = true;
  if (!opened.ok()) return opened.error();
  ReadLinesFrom(**opened, out);
  return Status::Ok();
}

}  // namespace

Result<std::string> ReadFileMax(const std::string& path, size_t max_bytes, Env& env) {
  KORVO_ASSIGN_OR_RETURN(std::unique_ptr<ReadableFile> f, env.OpenFile(path));
  return ReadOpenMax(*f, max_bytes, path);
}

Result<std::string> ReadOpenMax(ReadableFile& f, size_t max_bytes, const std::string& name) {
  if (f.Size() > max_bytes) return TooLarge(name);
  std::string out;
  out.reserve(static_cast<size_t>(f.Size()));
  char buf[65536];
  while (true) {
    KORVO_ASSIGN_OR_RETURN(size_t n, f.Read(buf, sizeof buf));
    if (n == 0) break;
    out.append(buf, n);
    if (out.size() > max_bytes) return TooLarge(name);
  }
  return out;
}

std::vector<std::string_view> SplitLines(std::string_view text, size_t max_line) {
  std::vector<std::string_view> out;
  SplitLinesInto(text, max_line, out);
  return out;
}

void SplitLinesInto(std::string_view text, size_t max_line, std::vector<std::string_view>& out) {
  out.clear();
  const char* start = text.data();
  const char* const end = start + text.size();
  // Ends the line [start, nl) and gives false when it is too long (nothing after it is used).
  auto line_to = [&](const char* nl) {
    const char* e = nl;
    if (e > start && e[-1] == '\r') --e;
    if (static_cast<size_t>(e - start) > max_line) return false;
    out.emplace_back(start, static_cast<size_t>(e - start));
    start = nl + 1;
    return true;
  };
  const char* q = start;
#if defined(__SSE2__)
  // Sixteen bytes per compare, line feeds of 64 bytes gathered in one mask: source lines are
  // short, so a call or a mispredicted loop exit per line would cost more than the line.
  const __m128i lf = _mm_set1_epi8('\n');
  auto block = [&](const char* at) {
    return static_cast<uint64_t>(static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), lf))));
  };
  for (; end - q >= 64; q += 64) {
    uint64_t mask = block(q) | block(q + 16) << 16 | block(q + 32) << 32 | block(q + 48) << 48;
    if (out.capacity() - out.size() < 64) out.reserve(std::max(out.size() + 64, out.capacity() * 2));
    for (; mask != 0; mask &= mask - 1) {
      if (!line_to(q + __builtin_ctzll(mask))) return;
    }
  }
#endif
  for (; q < end; ++q) {
    if (*q == '\n' && !line_to(q)) return;
  }
  if (start < end) {
    const char* e = end;
    if (e[-1] == '\r') --e;
    if (static_cast<size_t>(e - start) <= max_line) out.emplace_back(start, static_cast<size_t>(e - start));
  }
}

size_t LineFrom(const std::vector<std::string_view>& lines, size_t from, const char* p) {
  size_t lo = from, hi = from + 1, step = 1;
  while (hi < lines.size() && lines[hi].data() <= p) {
    lo = hi;
    hi = lo + step;
    step *= 2;
  }
  hi = std::min(hi, lines.size());
  // lines[lo] begins at or before p; lines[hi], if any, after it.
  auto it = std::upper_bound(lines.begin() + static_cast<std::ptrdiff_t>(lo) + 1,
                             lines.begin() + static_cast<std::ptrdiff_t>(hi), p,
                             [](const char* x, std::string_view l) { return x < l.data(); });
  return static_cast<size_t>(it - lines.begin()) - 1;
}

const std::vector<std::string_view>& Lines::All() const {
  if (!split) {
    SplitLinesInto(data, kMaxLineBytes, lines);
    split = true;
  }
  return lines;
}

namespace {

// The number of bits set in a mask, without relying on a bit count instruction.
inline size_t Bits64(uint64_t m) {
  m = m - ((m >> 1) & 0x5555555555555555u);
  m = (m & 0x3333333333333333u) + ((m >> 2) & 0x3333333333333333u);
  m = (m + (m >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
  return static_cast<size_t>((m * 0x0101010101010101u) >> 56);
}

constexpr size_t kBlock = 64;

// The line feeds of the block of text at b (up to end): bit i for byte b + i.
uint64_t FeedMask(const char* b, const char* end) {
  uint64_t m = 0;
#if defined(__SSE2__)
  if (end - b >= static_cast<ptrdiff_t>(kBlock)) {
    const __m128i lf = _mm_set1_epi8('\n');
    auto part = [&](int k) {
      return static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(
          _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 16 * k)), lf))));
    };
    return part(0) | part(1) << 16 | part(2) << 32 | part(3) << 48;
  }
#endif
  const size_t n = std::min(kBlock, static_cast<size_t>(end - b));
  for (size_t i = 0; i < n; ++i) m |= uint64_t{b[i] == '\n'} << i;
  return m;
}

// MakeFeeds fills feeds[k] with the line feeds in data before block k, for every block and the
// end (feeds.back() counts them all).
void MakeFeeds(std::string_view data, std::vector<uint32_t>& feeds) {
  const size_t blocks = (data.size() + kBlock - 1) / kBlock;
  feeds.resize(blocks + 1);
  const char* const end = data.data() + data.size();
  uint32_t seen = 0;
  size_t k = 0;
  const char* q = data.data();
#if defined(__SSE2__)
  // Four compares a block, the lanes summed by one difference sum: no bit count needed.
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i zero = _mm_setzero_si128();
  for (; end - q >= static_cast<ptrdiff_t>(kBlock); q += kBlock, ++k) {
    feeds[k] = seen;
    __m128i lanes = zero;
    for (int i = 0; i < 4; ++i) {
      lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 16 * i)), lf));
    }
    const __m128i sums = _mm_sad_epu8(lanes, zero);
    seen += static_cast<uint32_t>(_mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4));
  }
#endif
  for (; q < end; q += kBlock, ++k) {
    feeds[k] = seen;
    seen += static_cast<uint32_t>(Bits64(FeedMask(q, end)));
  }
  feeds[k] = seen;
}

// The end of the line that ends at the line feed (or text end) e and begins at start: a
// carriage return right before it is not part of it.
const char* WithoutReturn(const char* start, const char* e) { return e > start && e[-1] == '\r' ? e - 1 : e; }

}  // namespace

LineCursor::LineCursor(const Lines& l)
    : l_(l), begin_(l.data.data()), text_end_(l.data.data() + l.data.size()), start_(l.data.data()) {
  if (l.split) {
    limit_ = l.lines.empty() ? begin_ : l.lines.back().data() + l.lines.back().size();
    return;
  }
  if (!l.feeds_made) {
    MakeFeeds(l.data, l.feeds);
    l.feeds_made = true;
  }
  // The last line ends at the final line feed, or at the text's end when there is none.
  const char* e = text_end_;
  if (e > begin_ && e[-1] == '\n') --e;
  limit_ = WithoutReturn(begin_, e);
}

size_t LineCursor::Count() const {
  if (l_.split) return l_.lines.size();
  // A last line without a line feed counts too; a final line feed adds no line.
  const size_t feeds = l_.feeds.back();
  return text_end_ > begin_ && text_end_[-1] != '\n' ? feeds + 1 : feeds;
}

size_t LineCursor::At(const char* p) {
  if (l_.split) {
    const auto& lines = l_.lines;
    if (p >= lines[index_].data()) {
      index_ = LineFrom(lines, index_, p);
    } else {
      auto it = std::upper_bound(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(index_), p,
                                 [](const char* x, std::string_view line) { return x < line.data(); });
      index_ = static_cast<size_t>(it - lines.begin()) - 1;
    }
    return index_;
  }
  if (p >= start_ && end_ != nullptr && p <= end_) return index_;  // the same line
  // The line feeds before p: those of the blocks before its own, and those of its own before it.
  const auto off = static_cast<size_t>(p - begin_);
  size_t k = off / kBlock;
  const char* block = begin_ + k * kBlock;
  const unsigned in = static_cast<unsigned>(off % kBlock);
  uint64_t before = in == 0 ? 0 : FeedMask(block, text_end_) & (~uint64_t{0} >> (64 - in));
  index_ = l_.feeds[k] + Bits64(before);
  end_ = nullptr;
  // The line begins after the last line feed before p: in p's block, or in the last earlier
  // block that holds one.
  if (before == 0) {
    while (k > 0 && l_.feeds[k - 1] == l_.feeds[k]) --k;
    if (k == 0) {
      start_ = begin_;
      return index_;
    }
    --k;
    block = begin_ + k * kBlock;
    before = FeedMask(block, text_end_);
  }
  start_ = block + (63 - __builtin_clzll(before)) + 1;
  return index_;
}

void LineCursor::FindEnd() {
  if (end_ != nullptr) return;
  const void* nl = ::memchr(start_, '\n', static_cast<size_t>(text_end_ - start_));
  end_ = nl == nullptr ? text_end_ : static_cast<const char*>(nl);
}

std::string_view LineCursor::Line() {
  if (l_.split) return l_.lines[index_];
  FindEnd();
  return std::string_view(start_, static_cast<size_t>(WithoutReturn(start_, end_) - start_));
}

bool LineCursor::Last() {
  if (l_.split) return index_ + 1 >= l_.lines.size();
  FindEnd();
  return end_ + 1 >= text_end_;
}

const char* LineCursor::NextStart() {
  if (l_.split) return l_.lines[index_ + 1].data();
  FindEnd();
  return end_ + 1;
}

Result<Lines> ReadLines(const std::string& path, Env& env) {
  Lines out;
  KORVO_RETURN_IF_ERROR(ReadLinesInto(path, out, env));
  return out;
}

Status ReadLinesInto(const std::string& path, Lines& out, Env& env) { return ReadOpened(env.OpenFile(path), out); }

Status ReadLinesAt(Dir& dir, const std::string& rel, Lines& out) { return ReadOpened(dir.OpenFile(rel), out); }

void ReadOpenLines(ReadableFile& f, Lines& out) { ReadLinesFrom(f, out); }

bool LineWindows::Next() {
  if (done_) return false;
  std::string& data = out_.data;
  out_.split = true;
  if (!started_) {
    started_ = true;
    out_.first = 0;
    out_.last = true;
    if (f_.Size() <= window_) {
      ReadLinesFrom(f_, out_, lazy_);
      done_ = true;
      return true;
    }
    data.clear();
  } else {
    out_.first += out_.lines.size();
    data.assign(carry_);
    carry_.clear();
  }
  size_t target = window_;
  size_t seen = data.size();  // a start known to hold no line feed (the carried line's)
  while (true) {
    if (!Fill(target)) {
      // The end of the file: what is left is the final window, its last line perhaps without a
      // line feed.
      SplitLinesInto(data, kMaxLineBytes, out_.lines);
      out_.last = done_ = true;
      return true;
    }
    const void* lf = ::memrchr(data.data() + seen, '\n', data.size() - seen);
    if (lf == nullptr) {
      if (data.size() > kMaxLineBytes + 1) {  // too long even without a carriage return
        data.clear();
        out_.lines.clear();
        out_.last = done_ = true;
        return true;
      }
      // A window smaller than its first line: read on, in growing steps, to the line's end.
      seen = data.size();
      target = data.size() + std::max(window_, data.size());
      continue;
    }
    const size_t nl = static_cast<size_t>(static_cast<const char*>(lf) - data.data());
    carry_.assign(data, nl + 1, std::string::npos);
    data.resize(nl + 1);
    SplitLinesInto(data, kMaxLineBytes, out_.lines);
    // An over-long line inside the window, or one begun after it, ends the file.
    bool whole = false;
    if (!out_.lines.empty()) {
      const char* end = out_.lines.back().data() + out_.lines.back().size();
      const char* lf = data.data() + nl;
      whole = end == lf || (end + 1 == lf && *end == '\r');
    }
    out_.last = done_ = !whole || carry_.size() > kMaxLineBytes + 1;
    return true;
  }
}

bool LineWindows::Fill(size_t target) {
  std::string& data = out_.data;
  while (!eof_ && data.size() < target) {
    const size_t old = data.size();
    GrowForOverwrite(data, target);
    Result<size_t> got = f_.Read(data.data() + old, target - old);
    if (!got.ok() || *got == 0) {
      data.resize(old);  // a read error ends the file: what came before stays
      eof_ = true;
    } else {
      data.resize(old + *got);
    }
  }
  return !eof_;
}

Status WriteAll(WritableFile& f, std::string_view data) {
  while (!data.empty()) {
    KORVO_ASSIGN_OR_RETURN(size_t n, f.Write(data));
    if (n == 0) return Error(ErrorKind::kIO, "write: no progress");  // never loop forever
    data.remove_prefix(std::min(n, data.size()));
  }
  return Status::Ok();
}

namespace {

// AsItStands tells whether a path the user named (Streams::kWriteTo), found to be info, is
// written to as it stands rather than replaced: a stream, or a regular file in /dev or /proc.
bool AsItStands(const Result<FileInfo>& info, const std::string& path, Env& env) {
  return info.ok() && (info->type == FileType::kOther || (info->type == FileType::kRegular && InSystemFolder(path, env)));
}

}  // namespace

FileWriter::FileWriter(const std::string& path, mode_t mode, Env& env, Streams streams) : env_(env), path_(path) {
  if (streams == Streams::kWriteTo) {
    if (auto info = env.Stat(path, true); AsItStands(info, path, env)) {
      if (info->type == FileType::kOther) {
        auto opened = env.OpenStream(path);
        if (opened.ok()) {
          file_ = std::move(opened).value();
          return;
        }
        if (opened.error().kind() != ErrorKind::kInvalid) {
          error_ = opened.error();
          return;
        }
        // It became a file or a folder meanwhile: replaced like one.
      } else {
        // /dev/stdout with standard output sent to a file: written to, as ever.
        auto opened = env.NewWritableFile(path, mode, false);
        if (opened.ok()) {
          file_ = std::move(opened).value();
        } else {
          error_ = opened.error();
        }
        return;
      }
    }
  }
  unsigned char random[8];
  if (Status st = env.RandomBytes(random, sizeof random); !st.ok()) {
    error_ = st.error();
    return;
  }
  std::string tmp = TempName(path, random);
  auto opened = env.NewWritableFile(tmp, mode, true);
  if (!opened.ok()) {
    error_ = Named(opened.error(), tmp, path);
    return;
  }
  file_ = std::move(opened).value();
  tmp_ = std::move(tmp);
}

bool FileWriter::Stages(const std::string& path, Env& env, Streams streams) {
  return streams != Streams::kWriteTo || !AsItStands(env.Stat(path, true), path, env);
}

FileWriter::~FileWriter() {
  file_.reset();
  if (!tmp_.empty()) (void)env_.RemoveFile(tmp_);
}

void FileWriter::Write(std::string_view data) {
  if (error_) return;
  // Small pieces are gathered into writes of about kPiece; large ones go out as they are,
  // without a copy, after what is gathered.
  constexpr size_t kPiece = size_t{1} << 20, kAsItIs = size_t{256} << 10;
  if (data.size() >= kAsItIs) {
    if (!buf_.empty()) Drain();
    if (error_) return;
    if (Status st = WriteAll(*file_, data); !st.ok()) error_ = Named(st.error(), tmp_, path_);
    return;
  }
  buf_.append(data);
  if (buf_.size() >= kPiece) Drain();
}

void FileWriter::Drain() {
  if (!error_) {
    if (Status st = WriteAll(*file_, buf_); !st.ok()) error_ = Named(st.error(), tmp_, path_);
  }
  buf_.clear();
}

namespace {

// Replace puts tmp at path, as RenameFile does. Over a regular file the two are swapped and the
// old one removed: a rename over a file makes some file systems write the new one out at once
// (ext4 does), a wait these unsynced writes need not take. Anything else at path, or a system
// that cannot swap, gets the rename.
Status Replace(Env& env, const std::string& tmp, const std::string& path) {
  auto there = env.Stat(path, false);
  if (there.ok() && there->type == FileType::kRegular && env.ExchangeFiles(tmp, path).ok()) {
    // tmp names what stood at path: a regular file unless that changed since the look.
    auto swapped = env.Stat(tmp, false);
    if (swapped.ok() && swapped->type == FileType::kRegular) {
      (void)env.RemoveFile(tmp);  // the new file is in place; a failure here only leaves the old one beside it
      return Status::Ok();
    }
    // Swapped back, what now stands at path is refused or replaced by the rename as ever.
    if (Status back = env.ExchangeFiles(tmp, path); !back.ok()) return back;
  }
  return env.RenameFile(tmp, path);
}

}  // namespace

Status FileWriter::Close() {
  if (!error_) Drain();
  if (file_) {
    if (Status st = file_->Close(); !st.ok() && !error_) error_ = Named(st.error(), tmp_, path_);
    file_.reset();
  }
  if (!tmp_.empty()) {
    if (!error_) {
      if (Status st = Replace(env_, tmp_, path_); !st.ok()) error_ = Named(st.error(), tmp_, path_);
    }
    if (error_) (void)env_.RemoveFile(tmp_);  // the failure that matters is error_
    tmp_.clear();
  }
  if (error_) return *error_;
  return Status::Ok();
}

bool IsDir(const std::string& path, Env& env) {
  auto info = env.Stat(path, true);
  return info.ok() && info->type == FileType::kDirectory;
}

Status WriteFile(const std::string& path, std::string_view data, mode_t mode, Env& env, Streams streams) {
  FileWriter w(path, mode, env, streams);
  w.Write(data);
  return w.Close();
}

Status WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode, Env& env) {
  unsigned char random[8];
  KORVO_RETURN_IF_ERROR(env.RandomBytes(random, sizeof random));
  std::string tmp = TempName(path, random);
  KORVO_ASSIGN_OR_RETURN(std::unique_ptr<WritableFile> f, env.NewWritableFile(tmp, mode, true));
  Status st = WriteAll(*f, data);
  if (st.ok()) st = f->Sync();
  if (st.ok()) st = f->Close();
  if (st.ok()) st = env.RenameFile(tmp, path);
  if (!st.ok()) {
    f.reset();
    (void)env.RemoveFile(tmp);  // the failure that matters is st
    return st;
  }
  return env.SyncDir(FolderOf(path));
}

}  // namespace korvo::base
