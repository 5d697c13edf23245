// The tile decoders as the program calls them: each layer is decoded by a
// helper process, so that a corrupt layer that crashes or hangs jxrlib costs
// only that helper. Idle helpers are kept for the next call (one per thread
// that decodes at the same time); a helper that failed (crashed, hung, or
// reported a corrupt layer) is ended and a fresh one takes its place on the
// next call.
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "jxr_protocol.hpp"
#include "native/jxr.hpp"
#include "platform/child_process.hpp"
#include "platform/system.hpp"

namespace native {
namespace {

using namespace std::chrono_literals;

// A tile decodes in well under a millisecond; a helper silent for this long
// is taken to hang.
constexpr auto kTransferTimeout = 10s;

#ifdef _WIN32
constexpr const char* kHelperName = "kestrune-jxr-helper.exe";
#else
constexpr const char* kHelperName = "kestrune-jxr-helper";
#endif

class HelperPool {
 public:
  void set_path(std::filesystem::path path) {
    std::lock_guard lock(mutex_);
    path_ = std::move(path);
    idle_.clear();
  }

  // An idle helper, or a new one; none when none can be started.
  std::optional<platform::ChildProcess> acquire(bool& reused) {
    std::filesystem::path path;
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        platform::ChildProcess helper = std::move(idle_.back());
        idle_.pop_back();
        reused = true;
        return helper;
      }
      if (path_.empty()) {
        const auto executable = platform::executable_path();
        if (executable) path_ = executable->parent_path() / kHelperName;
      }
      path = path_;
    }
    reused = false;
    if (path.empty()) return std::nullopt;
    std::error_code error;
    return platform::ChildProcess::start(path, {}, error);
  }

  void give_back(platform::ChildProcess helper) {
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(helper));
  }

 private:
  std::mutex mutex_;
  std::filesystem::path path_;
  std::vector<platform::ChildProcess> idle_;
};

HelperPool& helper_pool() {
  static HelperPool* pool = new HelperPool;  // lives to the end of the process
  return *pool;
}

JxrError decode_error(const protocol::Response& response) {
  return JxrError{static_cast<JxrError::Kind>(response.kind), static_cast<JxrStep>(response.step), response.code};
}

// What became of one request: whether it reached the helper, whether the
// helper answered, and the decoder's error when it answered with one.
struct Exchange {
  bool sent = false;
  bool answered = false;
  std::optional<JxrError> error;
};

Exchange exchange(platform::ChildProcess& helper, JxrVariant variant, std::span<const std::uint8_t> input,
                  std::span<std::uint8_t> output) {
  Exchange outcome;
  protocol::Request request{};
  request.magic = protocol::kRequestMagic;
  request.variant = static_cast<std::uint8_t>(variant);
  request.input_size = static_cast<std::uint32_t>(input.size());
  request.output_size = static_cast<std::uint32_t>(output.size());
  std::uint8_t request_bytes[sizeof request];
  std::memcpy(request_bytes, &request, sizeof request);
  if (!helper.write_all(request_bytes, kTransferTimeout) || !helper.write_all(input, kTransferTimeout)) {
    return outcome;
  }
  outcome.sent = true;
  protocol::Response response{};
  std::uint8_t response_bytes[sizeof response];
  if (!helper.read_exact(response_bytes, kTransferTimeout)) return outcome;
  std::memcpy(&response, response_bytes, sizeof response);
  if (response.magic != protocol::kResponseMagic) return outcome;
  if (response.ok == 1) {
    outcome.answered = response.output_size == output.size() && helper.read_exact(output, kTransferTimeout);
    return outcome;
  }
  if (response.ok != 0 || response.kind > static_cast<std::uint8_t>(JxrError::Kind::HelperFailed) ||
      response.step > static_cast<std::uint8_t>(JxrStep::TerminateSink)) {
    return outcome;
  }
  outcome.answered = true;
  outcome.error = decode_error(response);
  return outcome;
}

}  // namespace

void set_jxr_helper_path(std::filesystem::path path) { helper_pool().set_path(std::move(path)); }

JxrResult decode_jxr(JxrVariant variant, std::span<const std::uint8_t> input, std::span<std::uint8_t> output) {
  std::memset(output.data(), 0, output.size());
  if (input.size() < kJxrHeaderSize) return ravlin::Err{JxrError{JxrError::Kind::InputTooShort}};
  if (output.size() > protocol::kMaxOutput || input.size() > protocol::kMaxInput) {
    return ravlin::Err{JxrError{JxrError::Kind::TooLarge}};
  }
  // A helper that was idle may have been ended from outside; one that fails
  // before it received the request is replaced once.
  for (int attempt = 0; attempt < 2; ++attempt) {
    bool reused = false;
    std::optional<platform::ChildProcess> helper = helper_pool().acquire(reused);
    if (!helper) return ravlin::Err{JxrError{JxrError::Kind::HelperUnavailable}};
    const Exchange outcome = exchange(*helper, variant, input, output);
    if (outcome.answered) {
      if (!outcome.error) {
        helper_pool().give_back(std::move(*helper));
        return {};
      }
      // jxrlib leaks what it allocated when a decode fails half-way: a
      // helper that failed a tile is not used again.
      helper->kill();
      std::memset(output.data(), 0, output.size());
      return ravlin::Err{*outcome.error};
    }
    helper->kill();
    if (outcome.sent || !reused) break;
  }
  std::memset(output.data(), 0, output.size());
  return ravlin::Err{JxrError{JxrError::Kind::HelperFailed}};
}

}  // namespace native
