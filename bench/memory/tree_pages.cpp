// tree_pages: the memory of a process tree, each physical page counted once.
//
//   tree_pages PID...
//
// For every process below (and including) each PID, reads /proc/{pid}/maps and the page frame
// numbers of the present pages from /proc/{pid}/pagemap (needs root: without it the kernel
// hides the frame numbers), and prints "processes=N pages=P bytes=B": the pages mapped by any
// process of the tree, a page shared by several processes (a library, shared memory) once.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

// Parent of every process, from /proc/{pid}/stat (the field after the parenthesised name).
std::map<int, std::vector<int>> children_by_parent() {
  std::map<int, std::vector<int>> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    char state = 0;
    int ppid = 0;
    rest >> state >> ppid;
    out[ppid].push_back(std::stoi(name));
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: tree_pages PID...\n";
    return 2;
  }
  const auto children = children_by_parent();
  std::set<int> tree;
  std::vector<int> todo;
  for (int i = 1; i < argc; ++i) todo.push_back(std::atoi(argv[i]));
  while (!todo.empty()) {
    const int pid = todo.back();
    todo.pop_back();
    if (!tree.insert(pid).second) continue;
    if (auto it = children.find(pid); it != children.end())
      todo.insert(todo.end(), it->second.begin(), it->second.end());
  }
  const long page = sysconf(_SC_PAGESIZE);
  std::unordered_set<std::uint64_t> frames;
  std::uint64_t swapped = 0;
  bool saw_frame = false;
  std::vector<std::uint64_t> entries;
  for (int pid : tree) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    const int fd = ::open(("/proc/" + std::to_string(pid) + "/pagemap").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    std::string line;
    while (std::getline(maps, line)) {
      std::uint64_t start = 0, end = 0;
      if (std::sscanf(line.c_str(), "%lx-%lx", &start, &end) != 2) continue;
      if (line.find("[vsyscall]") != std::string::npos) continue;
      const std::uint64_t count = (end - start) / static_cast<std::uint64_t>(page);
      entries.resize(count);
      const ssize_t n = ::pread(fd, entries.data(), count * 8, static_cast<off_t>(start / page * 8));
      if (n <= 0) continue;
      for (std::size_t i = 0; i < static_cast<std::size_t>(n) / 8; ++i) {
        const std::uint64_t e = entries[i];
        if (e & (1ULL << 63)) {  // present
          const std::uint64_t pfn = e & ((1ULL << 55) - 1);
          saw_frame = saw_frame || pfn != 0;
          frames.insert(pfn);
        } else if (e & (1ULL << 62)) {
          ++swapped;  // a swapped page belongs to one process here
        }
      }
    }
    ::close(fd);
  }
  if (!saw_frame) {
    std::cerr << "tree_pages: the kernel hides page frame numbers (run as root)\n";
    return 1;
  }
  const std::uint64_t pages = frames.size() + swapped;
  std::cout << "processes=" << tree.size() << " pages=" << pages
            << " bytes=" << pages * static_cast<std::uint64_t>(page) << "\n";
  return 0;
}
