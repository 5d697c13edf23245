// kestrune-jxr-helper: decodes JPEG XR tile layers for the program, which
// starts it and talks to it over standard input and output. Run apart from
// the program so that a corrupt layer that crashes jxrlib ends only this
// process. It serves requests until its input ends.
#include <cstdio>
#include <cstring>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#define dup _dup
#define dup2 _dup2
#define fdopen _fdopen
#define fileno _fileno
#else
#include <unistd.h>
#endif

#include "../src/jxr_protocol.hpp"
#include "native/jxr.hpp"
#ifdef _WIN32
#include "platform/fatal_signals.hpp"
#endif

namespace {

bool read_exact(std::FILE* in, void* data, std::size_t size) { return std::fread(data, 1, size, in) == size; }

}  // namespace

int main() {
  using namespace native;
#ifdef _WIN32
  // A layer that crashes the decoder ends this process at once: no error
  // report dialog, no debugger. The program sees the helper gone.
  platform::install_fatal_signal_handler([](const char*) { platform::abort_process(); });
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  // Answers go to a private copy of standard output; anything the decoder
  // prints goes to standard error and cannot break the messages.
  const int answer_fd = dup(fileno(stdout));
  if (answer_fd < 0 || dup2(fileno(stderr), fileno(stdout)) < 0) return 2;
  std::FILE* answers = fdopen(answer_fd, "wb");
  if (answers == nullptr) return 2;

  std::vector<std::uint8_t> input;
  std::vector<std::uint8_t> output;
  for (;;) {
    protocol::Request request{};
    if (!read_exact(stdin, &request, sizeof request)) return 0;
    if (request.magic != protocol::kRequestMagic || request.variant > static_cast<std::uint8_t>(JxrVariant::YCoCg) ||
        request.input_size > protocol::kMaxInput || request.output_size > protocol::kMaxOutput) {
      return 3;
    }
    input.resize(request.input_size);
    output.assign(request.output_size, 0);
    if (!read_exact(stdin, input.data(), input.size())) return 0;

    const JxrResult result = decode_jxr_in_process(static_cast<JxrVariant>(request.variant), input, output);
    protocol::Response response{};
    response.magic = protocol::kResponseMagic;
    response.ok = result ? 1 : 0;
    if (!result) {
      response.kind = static_cast<std::uint8_t>(result.error().kind);
      response.step = static_cast<std::uint8_t>(result.error().step);
      response.code = result.error().code;
    }
    response.output_size = result ? request.output_size : 0;
    if (std::fwrite(&response, sizeof response, 1, answers) != 1) return 0;
    if (result && !output.empty() && std::fwrite(output.data(), output.size(), 1, answers) != 1) return 0;
    if (std::fflush(answers) != 0) return 0;
  }
}
