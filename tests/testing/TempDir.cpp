/*
 * Creates a uniquely named directory for a test and deletes it with its contents on destruction;
 * the removal takes an error_code so that a failure there does not throw out of the destructor.
 */
#include "testing/TempDir.h"

#include <stdlib.h>

#include <fstream>
#include <stdexcept>

namespace quendor::test {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "quendor-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::write(const std::string& relative, const std::string& content) const {
  auto p = path_ / relative;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
  return p;
}

}  // namespace quendor::test
