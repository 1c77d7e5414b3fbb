#include "base/file.h"

#include <algorithm>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// ReadLinesFrom reads the open file f as lines into out (cleared first).
void ReadLinesFrom(ReadableFile& f, Lines& out) {
  // Ordinary files are read in one go into a buffer of their size. Past this size the file is
  // read in chunks so that a giant line stops the reading early.
  constexpr size_t kWholeRead = 8 << 20;
  auto size = static_cast<size_t>(f.Size());
  // Past the small-string size, so the text is on the heap and survives moves of out.
  out.data.reserve(std::max<size_t>(size + 1, 64));
  bool whole = size <= kWholeRead;
  size_t chunk = whole ? size + 1 : size_t{1} << 20;  // +1 sees growth since the open
  size_t line_start = 0;  // start of the line not yet ended by a line feed
  while (true) {
    size_t old = out.data.size();
    out.data.resize(old + chunk);
    Result<size_t> got = f.Read(out.data.data() + old, chunk);
    if (!got.ok()) {
      out.data.resize(old);
      break;  // keep what was read
    }
    const size_t n = *got;
    out.data.resize(old + n);
    if (n == 0) break;
    // A regular file that gives less than asked has ended: no second call to learn it.
    if (whole && n < chunk) break;
    if (whole && out.data.size() <= size) {
      chunk = size + 1 - out.data.size();
      continue;
    }
    whole = false;
    chunk = size_t{1} << 20;
    size_t nl = out.data.rfind('\n');
    if (nl != std::string::npos && nl + 1 > line_start) line_start = nl + 1;
    // The open line is too long even without its carriage return: nothing after it is used.
    if (out.data.size() - line_start > kMaxLineBytes + 1) {
      out.data.resize(line_start);
      break;
    }
  }
  SplitLinesInto(out.data, kMaxLineBytes, out.lines);
}

Status ReadOpened(Result<std::unique_ptr<ReadableFile>> opened, Lines& out) {
  out.data.clear();
  out.lines.clear();
  if (!opened.ok()) return opened.error();
  ReadLinesFrom(**opened, out);
  return Status::Ok();
}

}  // namespace

Result<std::string> ReadFileMax(const std::string& path, size_t max_bytes, Env& env) {
  KORVO_ASSIGN_OR_RETURN(std::unique_ptr<ReadableFile> f, env.OpenFile(path));
  if (f->Size() > max_bytes) return TooLarge(path);
  std::string out;
  out.reserve(static_cast<size_t>(f->Size()));
  char buf[65536];
  while (true) {
    KORVO_ASSIGN_OR_RETURN(size_t n, f->Read(buf, sizeof buf));
    if (n == 0) break;
    out.append(buf, n);
    if (out.size() > max_bytes) return TooLarge(path);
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

Result<Lines> ReadLines(const std::string& path, Env& env) {
  Lines out;
  KORVO_RETURN_IF_ERROR(ReadLinesInto(path, out, env));
  return out;
}

Status ReadLinesInto(const std::string& path, Lines& out, Env& env) { return ReadOpened(env.OpenFile(path), out); }

Status ReadLinesAt(Dir& dir, const std::string& rel, Lines& out) { return ReadOpened(dir.OpenFile(rel), out); }

Status WriteAll(WritableFile& f, std::string_view data) {
  while (!data.empty()) {
    KORVO_ASSIGN_OR_RETURN(size_t n, f.Write(data));
    if (n == 0) return Error(ErrorKind::kIO, "write: no progress");  // never loop forever
    data.remove_prefix(std::min(n, data.size()));
  }
  return Status::Ok();
}

FileWriter::FileWriter(const std::string& path, mode_t mode, Env& env) {
  auto opened = env.NewWritableFile(path, mode, false);
  if (opened.ok()) {
    file_ = std::move(opened).value();
  } else {
    error_ = opened.error();
  }
}

void FileWriter::Write(std::string_view data) {
  if (error_) return;
  buf_.append(data);
  if (buf_.size() >= (size_t{1} << 20)) Drain();
}

void FileWriter::Drain() {
  if (!error_) {
    if (Status st = WriteAll(*file_, buf_); !st.ok()) error_ = st.error();
  }
  buf_.clear();
}

Status FileWriter::Close() {
  if (!error_) Drain();
  if (file_) {
    if (Status st = file_->Close(); !st.ok() && !error_) error_ = st.error();
    file_.reset();
  }
  if (error_) return *error_;
  return Status::Ok();
}

bool IsDir(const std::string& path, Env& env) {
  auto info = env.Stat(path, true);
  return info.ok() && info->type == FileType::kDirectory;
}

Status WriteFile(const std::string& path, std::string_view data, mode_t mode, Env& env) {
  KORVO_ASSIGN_OR_RETURN(std::unique_ptr<WritableFile> f, env.NewWritableFile(path, mode, false));
  KORVO_RETURN_IF_ERROR(WriteAll(*f, data));
  return f->Close();
}

Status WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode, Env& env) {
  unsigned char random[8];
  KORVO_RETURN_IF_ERROR(env.RandomBytes(random, sizeof random));
  std::string tmp = path + ".tmp-";
  for (unsigned char b : random) {
    tmp += "0123456789abcdef"[b >> 4];
    tmp += "0123456789abcdef"[b & 15];
  }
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
