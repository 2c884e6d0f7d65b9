// Compiled as C++17 with the grammar unit: OpenFst 1.7 predates C++20.
#include "lib/drivers/grammar.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <fst/fstlib.h>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "lib/common/errors.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// One word and its label per line. Label 1, !SIL, is the silence arc found in the expected graphs
// below, and 2 to 5 are the words a phrase may use.
const char* const WORDS = "<eps> 0\n!SIL 1\nstop 2\nopen 3\nthe 4\ndoor 5\n";

class GrammarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(dir_ / "graph" / "words.txt", WORDS);
    write_file(dir_ / "relabel", "");
  }

  std::filesystem::path model() const { return dir_.path(); }
  std::filesystem::path grammar_path() const { return dir_ / "graph" / "Gr.fst"; }

  // "state: ilabel:olabel->next ..." per state, final states marked with "F".
  std::vector<std::string> dump() const {
    // Reading the file back through OpenFst checks what reached the disk, not an object in memory.
    std::unique_ptr<fst::StdFst> g(fst::StdFst::Read(grammar_path().string()));
    EXPECT_TRUE(g != nullptr);
    if (!g) return {};
    EXPECT_EQ(g->Type(), "const");
    EXPECT_EQ(g->Start(), 0);
    std::vector<std::string> out;
    for (fst::StateIterator<fst::StdFst> s(*g); !s.Done(); s.Next()) {
      auto id = s.Value();
      // A final weight of One marks a final state; a state that is not final has the weight Zero.
      std::string line = std::to_string(id) + (g->Final(id) == fst::TropicalWeight::One() ? "F:" : ":");
      for (fst::ArcIterator<fst::StdFst> a(*g, id); !a.Done(); a.Next()) {
        const auto& arc = a.Value();
        EXPECT_EQ(arc.weight, fst::TropicalWeight::One());
        line += " " + std::to_string(arc.ilabel) + ":" + std::to_string(arc.olabel) + "->" +
                std::to_string(arc.nextstate);
      }
      out.push_back(line);
    }
    return out;
  }

  std::vector<std::string> build(const std::vector<std::string>& phrases, std::string* printed = nullptr) {
    ::testing::internal::CaptureStdout();
    // Messages about skipped phrases go to stdout, so it is captured around the call and handed
    // out through printed.
    update_dysarthric_model_grammar(phrases, model());
    std::string out = ::testing::internal::GetCapturedStdout();
    if (printed) *printed = out;
    return dump();
  }

  TempDir dir_;
};

TEST_F(GrammarTest, BuildsOnePathPerPhraseBetweenStartAndFinal) {
  struct Case {
    std::vector<std::string> phrases;
    std::vector<std::string> states;
  };
  // State 0 is the start and state 1 the shared final state; further states are numbered as the
  // phrases need them. "open the door" runs 0 to 2 on label 3, 2 to 3 on label 4 and 3 to 1 on
  // label 5, so three words add two states. The silence arc from 0 to 1 is there even without
  // phrases.
  const std::vector<Case> cases = {
      {{}, {"0: 1:1->1", "1F:"}},
      {{"stop", "open the door"}, {"0: 1:1->1 2:2->1 3:3->2", "1F:", "2: 4:4->3", "3: 5:5->1"}},
      // Phrases share no intermediate state, even with a common first word.
      {{"open the", "open door"}, {"0: 1:1->1 3:3->2 3:3->3", "1F:", "2: 4:4->1", "3: 5:5->1"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(build(c.phrases), c.states) << ::testing::PrintToString(c.phrases);
  }
  std::unique_ptr<fst::SymbolTable> words(fst::SymbolTable::ReadText((dir_ / "graph" / "words.txt").string()));
  ASSERT_NE(words, nullptr);
  EXPECT_EQ(words->Find("door"), 5);
}

TEST_F(GrammarTest, SkipsPhrasesWithUnknownWordsKeepingTheirDeadStates) {
  std::string printed;
  // The double space yields an empty word, which the table lacks, and "Stop" fails because words
  // are case-sensitive. A phrase is added word by word, so arcs made before the unknown word
  // remain.
  auto states = build({"open  the door", "Stop", "open the box", "stop"}, &printed);
  EXPECT_EQ(printed,
            "The phrase \"open  the door\" contains words the dysarthric speech model can't recognise. Skipping...\n"
            "The phrase \"Stop\" contains words the dysarthric speech model can't recognise. Skipping...\n"
            "The phrase \"open the box\" contains words the dysarthric speech model can't recognise. Skipping...\n");
  // "open  the door": state 2 after "open", then the empty word; "open the
  // box": states 3 and 4 stay without a way to the final state.
  EXPECT_EQ(states, (std::vector<std::string>{"0: 1:1->1 2:2->1 3:3->2 3:3->3", "1F:", "2:", "3: 4:4->4", "4:"}));
}

TEST_F(GrammarTest, RelabelsInputLabelsByTheirDecimalTextAndSortsArcs) {
  // 07 never matches (labels compare as plain decimal text); CRLF lines read as lines.
  write_file(dir_ / "relabel", "2\t40\r\n5\t1\n07\t99\n3\t 0 \n3\t30\n");
  // The table turns 2 into 40, 5 into 1 and 3 into 30, the later line for 3 winning over the
  // earlier one. Output labels stay, hence 30:3. The arcs of the start state are then ordered by
  // input label 1, 30, 40, which puts "open" before "stop" although it was added second.
  auto states = build({"stop", "open the door"});
  EXPECT_EQ(states, (std::vector<std::string>{"0: 1:1->1 30:3->2 40:2->1", "1F:", "2: 4:4->3", "3: 1:5->1"}));
}

TEST_F(GrammarTest, AFailureLeavesTheOldGrammar) {
  build({"stop"});
  const std::string old = read_file(grammar_path());
  ASSERT_FALSE(old.empty());
  auto no_temporary_left = [&] {
    for (const auto& e : std::filesystem::directory_iterator(dir_ / "graph"))
      EXPECT_TRUE(e.path().filename() == "Gr.fst" || e.path().filename() == "words.txt") << e.path();
  };

  // A space in place of the tab leaves one field. The phrase does not use label 2, so a malformed
  // line is refused even where its entry would not be needed.
  write_file(dir_ / "relabel", "2 20\n");
  EXPECT_THROW(update_dysarthric_model_grammar({"open the door"}, model()), ValueError);
  write_file(dir_ / "relabel", "2\t20\t3\n");
  EXPECT_THROW(update_dysarthric_model_grammar({"open the door"}, model()), ValueError);
  // "stop" has label 2, so here the grammar needs the entry whose new label is not a number.
  write_file(dir_ / "relabel", "2\tx\n");
  EXPECT_THROW(update_dysarthric_model_grammar({"open the door", "stop"}, model()), ValueError);
  std::filesystem::remove(dir_ / "relabel");
  EXPECT_THROW(update_dysarthric_model_grammar({"open the door"}, model()), FileNotFoundError);
  EXPECT_EQ(read_file(grammar_path()), old);

  // A write that runs out of room part-way (a file-size limit stands in for a
  // full disk): the old file stays whole and no temporary file is left.
  write_file(dir_ / "relabel", "");
  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Going over the limit raises SIGXFSZ, which ends the process by default; with the signal
  // ignored, the write returns an error instead.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  // Lowers just the soft limit, which the process may raise again afterwards.
  small.rlim_cur = 16;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  // The outcome is kept in a flag so that the limit is lifted before an assertion reports
  // anything.
  bool threw = false;
  try {
    update_dysarthric_model_grammar({"open the door", "stop"}, model());
  } catch (const OSError&) {
    threw = true;
  }
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_TRUE(threw);
  EXPECT_EQ(read_file(grammar_path()), old);
  no_temporary_left();
}

}  // namespace
}  // namespace corvane
