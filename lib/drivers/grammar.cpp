/*
 * Turns command phrases into a word-level grammar file. Word ids from the symbol table label
 * chains of arcs that run from start state 0 to the shared final state 1; the input labels are
 * then remapped through the relabel table and sorted. The result is encoded in memory first, so
 * all reading and checking of input is over before the disk is touched.
 */
#include "lib/drivers/grammar.h"

#include <fcntl.h>
#include <unistd.h>

#include <fst/fstlib.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <sstream>

#include "lib/common/errors.h"
#include "lib/common/json.h"
#include "lib/common/text.h"
#include "lib/logger.h"

namespace corvane {

namespace {

using fst::StdArc;
using Weight = fst::TropicalWeight;

// Lines split at "\n", "\r\n" or "\r"; a final line break adds no empty line.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\n' || c == '\r') {
      lines.push_back(std::move(line));
      line.clear();
      // A "\r\n" pair is one break; without the skip its "\n" would add an empty line.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}


// A label of the relabel table: a decimal integer that fits a label.
StdArc::Label parse_label(const std::string& text) {
  std::optional<long long> value = parse_int_text(text);
  // The range is checked on the wide value, since the cast below would silently change a number
  // too large for a label.
  if (!value || *value < std::numeric_limits<StdArc::Label>::min() ||
      *value > std::numeric_limits<StdArc::Label>::max()) {
    throw ValueError("invalid literal for int() with base 10: " + repr_text(Json(text)));
  }
  return static_cast<StdArc::Label>(*value);
}

// Both labels stay text here: keys are later compared with std::to_string of an id, so a key "07"
// never matches label 7. A repeated key keeps its last value, and an empty line is an error
// because it has no tab.
std::map<std::string, std::string> read_relabel(const std::filesystem::path& path) {
  std::map<std::string, std::string> map;
  int number = 0;
  for (const std::string& line : split_lines(read_file_text(path))) {
    ++number;
    size_t tab = line.find('\t');
    if (tab == std::string::npos || line.find('\t', tab + 1) != std::string::npos) {
      throw ValueError("Line " + std::to_string(number) + " of '" + path.string() +
                       "' must hold exactly one tab between two labels: " + repr_text(Json(line)));
    }
    map[line.substr(0, tab)] = line.substr(tab + 1);
  }
  return map;
}

[[noreturn]] void throw_os(const std::string& what, const std::filesystem::path& path, int error) {
  throw OSError(what + " '" + path.string() + "': " + std::strerror(error));
}

// Writes `bytes` to a new file beside `target`, syncs it and renames it over
// `target`; on any failure the temporary file goes and `target` is untouched.
void replace_file(const std::filesystem::path& target, const std::string& bytes) {
  // The temporary file shares the target's folder because rename cannot cross file systems.
  // mkstemp writes the final name into this string, which the later unlink and rename calls use.
  std::string pattern = (target.parent_path() / (target.filename().string() + ".tmp-XXXXXX")).string();
  int fd = mkstemp(pattern.data());
  if (fd < 0) throw_os("Cannot create a temporary file beside", target, errno);
  // The error number comes in as an argument, read before close and unlink can overwrite errno.
  auto fail = [&](const char* what, int error) {
    ::close(fd);
    ::unlink(pattern.c_str());
    throw_os(what, target, error);
  };
  size_t done = 0;
  while (done < bytes.size()) {
    // One call may write only part of the bytes, so the loop continues from the count done so far.
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("Cannot write the new", errno);
    }
    done += static_cast<size_t>(n);
  }
  // Syncing before the rename keeps a crash from leaving the target's name on incomplete content.
  if (::fsync(fd) != 0) fail("Cannot sync the new", errno);
  // This failure does not go through fail, which would close the descriptor a second time.
  if (::close(fd) != 0) {
    int error = errno;
    ::unlink(pattern.c_str());
    throw_os("Cannot write the new", target, error);
  }
  if (::rename(pattern.c_str(), target.c_str()) != 0) {
    int error = errno;
    ::unlink(pattern.c_str());
    throw_os("Cannot replace", target, error);
  }
}

}  // namespace

std::filesystem::path dysarthric_model_dir(const std::filesystem::path& data_dir) {
  return data_dir / "ml_models" / "speech" / DYSARTHRIC_LANGUAGE;
}

void update_dysarthric_model_grammar(const std::vector<std::string>& phrases, const std::filesystem::path& model_dir) {
  const std::filesystem::path graph = model_dir / "graph";
  const std::filesystem::path words_path = graph / "words.txt";
  // Read through our own reader so a missing file is a clear error, not a log line.
  std::istringstream words_text(read_file_text(words_path));
  std::unique_ptr<fst::SymbolTable> words(
      fst::SymbolTable::ReadText(words_text, words_path.string(), fst::SymbolTableTextOptions()));
  if (!words) throw ValueError("Cannot read the symbol table '" + words_path.string() + "'");

  fst::StdVectorFst grammar;
  grammar.AddState();
  grammar.SetStart(0);
  grammar.AddState();
  grammar.SetFinal(1, Weight::One());
  auto id = [&](const std::string& word) { return static_cast<StdArc::Label>(words->Find(word)); };
  StdArc::Label silence = id("!SIL");
  grammar.AddArc(0, StdArc(silence, silence, Weight::One(), 1));

  // Each phrase gets its own chain from state 0, even when phrases share first words. In a fresh
  // grammar "click left" adds state 2 and the arcs 0 to 2 and 2 to 1; a single word goes straight
  // from 0 to 1.
  for (const std::string& phrase : phrases) {
    std::vector<std::string> parts = split_at(phrase, ' ');  // an empty word where blanks double
    StdArc::StateId current = 0;
    bool rejected = false;
    for (size_t i = 0; i < parts.size(); ++i) {
      StdArc::Label label = id(parts[i]);
      if (label == fst::kNoSymbol) {
        // Arcs already added for this phrase stay, but they end in a state that is neither final
        // nor has a way out, so they accept nothing.
        rejected = true;
        break;
      }
      // The last word leads to the one final state.
      StdArc::StateId next = i + 1 < parts.size() ? grammar.AddState() : 1;
      grammar.AddArc(current, StdArc(label, label, Weight::One(), next));
      current = next;
    }
    if (rejected) {
      print_line("The phrase \"" + phrase + "\" contains words the dysarthric speech model can't recognise. Skipping...");
    }
  }

  std::map<std::string, std::string> relabel = read_relabel(model_dir / "relabel");
  for (fst::StateIterator<fst::StdVectorFst> s(grammar); !s.Done(); s.Next()) {
    for (fst::MutableArcIterator<fst::StdVectorFst> a(&grammar, s.Value()); !a.Done(); a.Next()) {
      StdArc arc = a.Value();
      auto it = relabel.find(std::to_string(arc.ilabel));
      if (it == relabel.end()) continue;
      // Only the input side changes; the output label keeps the word id from the symbol table.
      arc.ilabel = parse_label(it->second);
      a.SetValue(arc);
    }
  }
  // Sorting has to follow the relabelling, which can break the order that matching on input labels
  // relies on.
  fst::ArcSort(&grammar, fst::ILabelCompare<StdArc>());

  fst::StdConstFst packed(grammar);
  std::ostringstream encoded;
  const std::filesystem::path target = graph / "Gr.fst";
  // The path in the options only names the stream; the bytes go to memory.
  if (!packed.Write(encoded, fst::FstWriteOptions(target.string()))) {
    throw RuntimeError("Cannot encode the grammar for '" + target.string() + "'");
  }
  replace_file(target, encoded.str());
}

}  // namespace corvane
