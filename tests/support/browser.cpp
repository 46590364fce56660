#include "tests/support/browser.h"

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>

#include "tests/support/child_process.h"

namespace emu::testing {

// Without its sandbox: the tests may run as root, where chromium refuses
// it, or in a container without user namespaces, and the pages it loads
// are the watcher's own on loopback.
std::optional<std::string> browserDocument(const std::string& url) {
  char profile[] = "/tmp/emulator-chromium-XXXXXX";
  if (mkdtemp(profile) == nullptr) throw std::runtime_error("mkdtemp");
  std::optional<std::string> document;
  {
    ChildProcess chromium({CHROMIUM_BINARY, "--headless", "--no-sandbox", "--disable-gpu",
                           "--no-first-run", std::string("--user-data-dir=") + profile,
                           "--dump-dom", url});
    std::optional<ExitStatus> status = chromium.wait(30s);
    if (status && status->exited && status->code == 0) document = chromium.stdoutText();
  }
  std::error_code ignored;
  std::filesystem::remove_all(profile, ignored);
  return document;
}

}  // namespace emu::testing
