#include "support/process/windows/WinApi.h"

#include <algorithm>
#include <cwctype>
#include <filesystem>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "support/error/Errors.h"

namespace quendor::support::process::win {

std::wstring widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(std::max(n, 0)), L'\0');
  if (n > 0) ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0,
                                      nullptr, nullptr);
  std::string out(static_cast<std::size_t>(std::max(n, 0)), '\0');
  if (n > 0) {
    ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n, nullptr,
                          nullptr);
  }
  return out;
}

std::string errorText(DWORD error) {
  wchar_t* buffer = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
      0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text = n > 0 && buffer ? narrow(std::wstring_view(buffer, n)) : std::string("unknown error");
  if (buffer) ::LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return fmt::format("{} (error {})", text, error);
}

namespace {

// One argument by the C runtime's rules: quotes around it when it is empty
// or holds a blank or a quote; a quote inside is preceded by a backslash,
// and the backslashes right before a quote (also the closing one) doubled.
void appendQuoted(std::wstring& line, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

std::wstring lower(std::wstring s) {
  for (auto& c : s) c = static_cast<wchar_t>(std::towlower(c));
  return s;
}

bool isCmd(const std::string& program) {
  const auto name = lower(std::filesystem::path(widen(program)).filename().wstring());
  return name == L"cmd" || name == L"cmd.exe";
}

// A NUL device handle that the child may inherit.
Handle openNul(bool forWriting) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE h = ::CreateFileW(L"NUL", forWriting ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                           OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw IoError("Cannot open the NUL device: " + errorText(::GetLastError()));
  return Handle(h);
}

struct AttributeListDeleter {
  void operator()(LPPROC_THREAD_ATTRIBUTE_LIST list) const {
    ::DeleteProcThreadAttributeList(list);
    ::HeapFree(::GetProcessHeap(), 0, list);
  }
};

}  // namespace

std::wstring commandLine(const std::vector<std::string>& command) {
  std::wstring line;
  bool verbatim = false;
  const bool cmd = !command.empty() && isCmd(command[0]);
  for (std::size_t i = 0; i < command.size(); ++i) {
    if (i > 0) line += L' ';
    const std::wstring arg = widen(command[i]);
    if (verbatim) {
      line += arg;
    } else {
      appendQuoted(line, arg);
      if (cmd && i > 0 && (lower(arg) == L"/c" || lower(arg) == L"/k")) verbatim = true;
    }
  }
  return line;
}

std::string describe(const std::vector<std::string>& command) {
  std::string line;
  for (const auto& part : command) {
    if (!line.empty()) line += ' ';
    line += part;
  }
  return line;
}

Child spawn(const std::vector<std::string>& command, const std::optional<std::string>& workDir, HANDLE output) {
  if (command.empty()) throw IoError("Cannot start an empty command");
  Handle input = openNul(false);
  Handle nulOutput;
  if (output == nullptr) {
    nulOutput = openNul(true);
    output = nulOutput.get();
  }

  // Only these handles reach the child, even though handles are inherited.
  HANDLE inherited[] = {input.get(), output};
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::unique_ptr<_PROC_THREAD_ATTRIBUTE_LIST, AttributeListDeleter> attributes(
      static_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(::HeapAlloc(::GetProcessHeap(), 0, size)));
  if (!attributes || !::InitializeProcThreadAttributeList(attributes.get(), 1, 0, &size)) {
    throw IoError("Cannot prepare the start of " + describe(command) + ": " + errorText(::GetLastError()));
  }
  if (!::UpdateProcThreadAttribute(attributes.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                   sizeof inherited, nullptr, nullptr)) {
    throw IoError("Cannot prepare the start of " + describe(command) + ": " + errorText(::GetLastError()));
  }

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = input.get();
  si.StartupInfo.hStdOutput = output;
  si.StartupInfo.hStdError = output;
  si.lpAttributeList = attributes.get();

  Child child;
  child.job = Handle(::CreateJobObjectW(nullptr, nullptr));
  if (!child.job) throw IoError("Cannot create a job for " + describe(command) + ": " + errorText(::GetLastError()));

  std::wstring line = commandLine(command);
  const std::wstring dir = workDir ? widen(*workDir) : std::wstring();
  PROCESS_INFORMATION pi{};
  const DWORD flags = CREATE_SUSPENDED | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT |
                      EXTENDED_STARTUPINFO_PRESENT;
  if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, flags, nullptr,
                        workDir ? dir.c_str() : nullptr, &si.StartupInfo, &pi)) {
    const DWORD error = ::GetLastError();
    throw IoError(fmt::format("Cannot start {}{}: {}", describe(command),
                              workDir ? " in " + *workDir : std::string(), errorText(error)));
  }
  child.process = Handle(pi.hProcess);
  child.thread = Handle(pi.hThread);
  child.pid = pi.dwProcessId;
  if (!::AssignProcessToJobObject(child.job.get(), child.process.get())) {
    const DWORD error = ::GetLastError();
    ::TerminateProcess(child.process.get(), 1);
    ::WaitForSingleObject(child.process.get(), INFINITE);
    throw IoError("Cannot put " + describe(command) + " into its job: " + errorText(error));
  }
  return child;
}

void resume(const Child& child) { ::ResumeThread(child.thread.get()); }

std::vector<DWORD> jobProcesses(HANDLE job) {
  std::size_t capacity = 64;
  for (;;) {
    const std::size_t bytes = sizeof(JOBOBJECT_BASIC_PROCESS_ID_LIST) + capacity * sizeof(ULONG_PTR);
    std::vector<unsigned char> buffer(bytes);
    auto* list = reinterpret_cast<JOBOBJECT_BASIC_PROCESS_ID_LIST*>(buffer.data());
    if (::QueryInformationJobObject(job, JobObjectBasicProcessIdList, list, static_cast<DWORD>(bytes), nullptr) ||
        ::GetLastError() == ERROR_MORE_DATA) {
      if (list->NumberOfAssignedProcesses > list->NumberOfProcessIdsInList && capacity < 65536) {
        capacity = list->NumberOfAssignedProcesses + 16;
        continue;
      }
      std::vector<DWORD> ids;
      for (DWORD i = 0; i < list->NumberOfProcessIdsInList; ++i) ids.push_back(static_cast<DWORD>(list->ProcessIdList[i]));
      return ids;
    }
    return {};
  }
}

namespace {

// Console attachment is a property of the whole process.
std::mutex& consoleMutex() {
  static std::mutex m;
  return m;
}

bool onOurConsole(DWORD pid) {
  DWORD ids[256];
  const DWORD n = ::GetConsoleProcessList(ids, 256);
  return std::find(ids, ids + std::min<DWORD>(n, 256), pid) != ids + std::min<DWORD>(n, 256);
}

}  // namespace

bool sendCtrlBreak(DWORD groupId) {
  std::lock_guard lock(consoleMutex());
  // A child started by the agent shares the agent's console when the agent
  // has one: the event is sent from here.
  if (::GetConsoleWindow() != nullptr || onOurConsole(::GetCurrentProcessId()) || onOurConsole(groupId))
    return ::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, groupId) != 0;
  // The agent has no console (run as a service): send from inside the
  // child's own console. The agent's own console, when it has one, is never
  // given up for this: it would lose the Ctrl-C that stops it in order.
  bool sent = false;
  if (::AttachConsole(groupId)) {
    sent = ::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, groupId) != 0;
    ::FreeConsole();
  }
  return sent;
}

}  // namespace quendor::support::process::win
