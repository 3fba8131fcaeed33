#include "hba/hba_includes.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <system_error>
#include <vector>

#include "hba/hba_file.h"
#include "system/codepage.h"
#include "system/file_read.h"
#include "common/text.h"

namespace pgdynip {
namespace {

namespace fs = std::filesystem;

// The server's own limit on nested includes.
constexpr int kMaxIncludeDepth = 10;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The line's words as the server splits them: blanks part them, a double quote
// keeps blanks and "#" inside a word, "#" outside quotes ends the line. Each word
// says whether a quote was in it.
struct Word {
  std::string text;
  bool quoted = false;
};

std::vector<Word> wordsOf(std::string_view line) {
  std::vector<Word> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && isBlank(line[i])) ++i;
    if (i >= line.size() || line[i] == '#') break;
    Word word;
    bool inQuotes = false;
    for (; i < line.size() && (inQuotes || (!isBlank(line[i]) && line[i] != '#')); ++i) {
      if (line[i] == '"') {
        inQuotes = !inQuotes;
        word.quoted = true;
      } else {
        word.text += line[i];
      }
    }
    words.push_back(std::move(word));
  }
  return words;
}

// The path without "." and "..", and without a separator at its end: the server
// takes an include's name as text, so ".." goes whether or not the file is there yet.
std::string normalPath(const std::string& path) {
  fs::path normal = fs::path(path).lexically_normal();
  if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
  return normal.string();
}

// The include walk's names compare as the server's: "." and ".." taken out first.
bool sameIncludedPath(const std::string& a, const std::string& b) { return samePath(normalPath(a), normalPath(b)); }

// The path with "/" between its parts: empty and "." parts dropped, so that a
// trailing or doubled delimiter makes no difference.
std::string comparablePath(const std::string& path, bool ignoreCase) {
  // The server writes its paths with "/", discovery on Windows takes them from
  // the service's command line, with "\", lower-cased.
  const std::string text = ignoreCase ? ansiLower(path) : path;
  const char* separators = ignoreCase ? "/\\" : "/";
  std::string out = !text.empty() && std::string_view(separators).find(text[0]) != std::string_view::npos ? "/" : "";
  for (size_t start = 0; start <= text.size();) {
    size_t end = text.find_first_of(separators, start);
    if (end == std::string::npos) end = text.size();
    const std::string part = text.substr(start, end - start);
    if (!part.empty() && part != ".") {
      if (!out.empty() && out.back() != '/') out += '/';
      out += part;
    }
    start = end + 1;
  }
  return out;
}

bool sameEntry(const std::string& a, const std::string& b) {
  try {
    std::error_code error;
    return std::filesystem::equivalent(std::filesystem::path(a), std::filesystem::path(b), error) && !error;
  } catch (...) {
    // A text the path type cannot convert names nothing it can compare.
    return false;
  }
}


// The files of an include_dir folder in the server's order.
std::vector<std::string> confFilesIn(const std::string& directory) {
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name[0] == '.' || !name.ends_with(".conf")) continue;
    if (it->is_directory(error)) continue;
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  std::vector<std::string> paths;
  for (const std::string& name : names) paths.push_back((fs::path(directory) / name).string());
  return paths;
}

// Calls visit(file, line) for each line in the order the server reads them,
// entering included files; stops, returning true, once visit does.
using LineVisitor = std::function<bool(const std::string& file, std::string_view line)>;

bool walkLines(const std::string& file, bool followIncludes, int depth, std::vector<std::string>& open,
               const LineVisitor& visit) {
  if (depth > kMaxIncludeDepth) return false;
  for (const std::string& entered : open)
    if (sameIncludedPath(entered, file)) return false;
  const FileRead read = readFile(file);
  if (read.status != ReadStatus::ok) return false;
  const std::string& text = read.bytes;
  open.push_back(file);
  bool stopped = false;
  for (std::string_view line : splitLineViews(text)) {
    if (visit(file, line)) {
      stopped = true;
      break;
    }
    const std::optional<IncludeLine> include = followIncludes ? parseIncludeLine(line) : std::nullopt;
    if (!include) continue;
    const std::string path = includedPath(file, include->name);
    const std::vector<std::string> files =
        include->kind == IncludeKind::directory ? confFilesIn(path) : std::vector<std::string>{path};
    for (const std::string& included : files)
      if ((stopped = walkLines(included, followIncludes, depth + 1, open, visit))) break;
    if (stopped) break;
  }
  open.pop_back();
  return stopped;
}

bool walkLines(const std::string& hbaFile, bool followIncludes, const LineVisitor& visit) {
  std::vector<std::string> open;
  return walkLines(hbaFile, followIncludes, 0, open, visit);
}

}  // namespace

bool samePath(const std::string& a, const std::string& b, bool ignoreCase) {
  return comparablePath(a, ignoreCase) == comparablePath(b, ignoreCase) || sameEntry(a, b);
}


std::optional<IncludeLine> parseIncludeLine(std::string_view line) {
  const std::vector<Word> words = wordsOf(line);
  if (words.size() != 2 || words[0].quoted) return std::nullopt;
  IncludeLine include;
  if (words[0].text == "include")
    include.kind = IncludeKind::file;
  else if (words[0].text == "include_if_exists")
    include.kind = IncludeKind::fileIfExists;
  else if (words[0].text == "include_dir")
    include.kind = IncludeKind::directory;
  else
    return std::nullopt;
  if (words[1].text.empty()) return std::nullopt;
  include.name = words[1].text;
  return include;
}

std::string includedPath(const std::string& including, const std::string& name) {
  const fs::path named(name);
  if (named.is_absolute() || named.has_root_directory()) return name;
  return (fs::path(including).parent_path() / named).string();
}

std::string fileWithIPv4Header(const std::string& hbaFile, bool followIncludes) {
  std::string found = hbaFile;
  walkLines(hbaFile, followIncludes, [&](const std::string& file, std::string_view line) {
    if (!isIPv4Header(line)) return false;
    found = file;
    return true;
  });
  return found;
}

bool hbaFileIncludes(const std::string& hbaFile, const std::string& path) {
  const std::string folder = fs::path(path).parent_path().string();
  const bool confName = path.ends_with(".conf") && fs::path(path).filename().string()[0] != '.';
  return walkLines(hbaFile, true, [&](const std::string& file, std::string_view line) {
    const std::optional<IncludeLine> include = parseIncludeLine(line);
    if (!include) return false;
    const std::string named = includedPath(file, include->name);
    if (include->kind == IncludeKind::directory) return confName && sameIncludedPath(named, folder);
    return sameIncludedPath(named, path);
  });
}

}  // namespace pgdynip
