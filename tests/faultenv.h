// FaultEnv: the real system with the faults a test asks for, passed where code takes a
// base::Env. It counts the calls that change files (and the random draw that names temporary
// files), can fail the n-th of them (and, to stand for a process that stopped there, every
// later one too), can cut every write short, and can have a set clock.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/env.h"

namespace korvo::testing {

class FaultEnv : public base::EnvWrapper {
 public:
  FaultEnv() : EnvWrapper(base::Env::Default()) {}

  int fail_at = 0;            // the counted call (1-based) that fails; 0: none
  bool stop_at_fault = false;  // every call after the failing one fails too (a crash)
  size_t max_write = 0;       // each write passes on at most this many bytes; 0: all
  std::optional<TimePoint> clock;  // the time Now gives; none: the real clock
  int utc_offset = 0;              // the local zone's offset when the clock is set

  std::vector<std::string> calls;  // the counted calls made, by name, in order

  base::Result<std::unique_ptr<base::WritableFile>> NewWritableFile(const std::string& path, mode_t mode,
                                                              bool exclusive) override {
    if (auto st = Count("new file"); !st.ok()) return st.error();
    auto f = target().NewWritableFile(path, mode, exclusive);
    if (!f.ok()) return f.error();
    return std::unique_ptr<base::WritableFile>(std::make_unique<File>(*this, std::move(f).value()));
  }
  base::Status RenameFile(const std::string& from, const std::string& to) override {
    if (auto st = Count("rename"); !st.ok()) return st;
    return target().RenameFile(from, to);
  }
  base::Status RemoveFile(const std::string& path) override {
    if (auto st = Count("remove"); !st.ok()) return st;
    return target().RemoveFile(path);
  }
  base::Status SyncDir(const std::string& path) override {
    if (auto st = Count("sync folder"); !st.ok()) return st;
    return target().SyncDir(path);
  }
  base::Status RandomBytes(void* out, size_t n) override {
    if (auto st = Count("random"); !st.ok()) return st;
    return target().RandomBytes(out, n);
  }
  TimePoint Now() override { return clock ? *clock : target().Now(); }
  int UtcOffset(TimePoint t) override { return clock ? utc_offset : target().UtcOffset(t); }

 private:
  class File : public base::WritableFile {
   public:
    File(FaultEnv& env, std::unique_ptr<base::WritableFile> f) : env_(env), f_(std::move(f)) {}
    base::Result<size_t> Write(std::string_view data) override {
      if (auto st = env_.Count("write"); !st.ok()) return st.error();
      if (env_.max_write != 0 && data.size() > env_.max_write) data = data.substr(0, env_.max_write);
      return f_->Write(data);
    }
    base::Status Sync() override {
      if (auto st = env_.Count("sync"); !st.ok()) return st;
      return f_->Sync();
    }
    base::Status Close() override {
      if (auto st = env_.Count("close"); !st.ok()) {
        (void)f_->Close();  // the descriptor still goes; the caller is told the close failed
        return st;
      }
      return f_->Close();
    }

   private:
    FaultEnv& env_;
    std::unique_ptr<base::WritableFile> f_;
  };

  base::Status Count(const char* name) {
    calls.emplace_back(name);
    const int n = static_cast<int>(calls.size());
    if (fail_at != 0 && (n == fail_at || (stop_at_fault && n > fail_at))) {
      return base::Error(base::ErrorKind::kIO, std::string("injected fault: ") + name);
    }
    return base::Status::Ok();
  }
};

}  // namespace korvo::testing
