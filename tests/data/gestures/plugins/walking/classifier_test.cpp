// The walking classifier: the embedding's invariances, the nearest-sample
// vote (ties, filters), the smoothing table and the sample files' format and
// refusals.

#include "data/gestures/plugins/walking/classifier.h"

#include <gtest/gtest.h>

#include <cmath>

#include "lib/common/errors.h"
#include "support/temp_dir.h"
#include "support/walking_bodies.h"

namespace corvane {
namespace {

using namespace corvane::testing;
using namespace corvane::plugins::walking;

// Compares with a tolerance rather than exactly, because moving and scaling a body rounds its
// coordinates, so equal poses can differ in the last digits.
void expect_same(const Embedding& a, const Embedding& b) {
  for (int i = 0; i < EMBEDDING_ROWS; ++i) {
    EXPECT_NEAR(a[i].x, b[i].x, 1e-9) << "row " << i;
    EXPECT_NEAR(a[i].y, b[i].y, 1e-9) << "row " << i;
    EXPECT_NEAR(a[i].z, b[i].z, 1e-9) << "row " << i;
  }
}

TEST(WalkingEmbedding, IgnoresWhereTheBodyStandsAndHowLargeItIs) {
  const FullBodyPoseEmbedder embed;
  const BodyArray body = striding_body(0.4);
  const std::optional<Embedding> base = embed(body);
  ASSERT_TRUE(base);
  // Each triple is one change of place and size: a shift alone, a growth alone, then both with a
  // shrink. The scale applies before the offset, so the offset itself is not scaled.
  for (const auto& [offset, scale] : {std::pair{cv::Point3d(40, -25, 3), 1.0}, std::pair{cv::Point3d(0, 0, 0), 2.5},
                                      std::pair{cv::Point3d(-300, 90, -7), 0.3}}) {
    BodyArray moved = body;
    for (cv::Point3d& p : moved) p = p * scale + offset;
    const std::optional<Embedding> e = embed(moved);
    ASSERT_TRUE(e);
    expect_same(*base, *e);
  }
  EXPECT_EQ((*base)[7], (*base)[18]) << "the ankles' vector counts twice";
  // The size comes from the farthest point when it exceeds 2.5 torsos: a hand
  // raised high shrinks every vector.
  BodyArray reaching = body;
  reaching[15].y -= 2000;
  // Row 1 is compared because its own vector does not involve the raised point; only the larger
  // divisor makes its y smaller.
  EXPECT_LT(std::abs((*embed(reaching))[1].y), std::abs((*base)[1].y));
}

// With all points at one place, the torso length and the farthest distance are both zero, which
// leaves no size to divide by. The embedder answers with an empty optional instead of NaN rows.
TEST(WalkingEmbedding, APoseOfSizeZeroHasNone) {
  BodyArray point;
  point.fill(cv::Point3d(100, 200, 0.5));
  EXPECT_FALSE(FullBodyPoseEmbedder()(point));
}

// A temporary sample tree for one test. `dir` must stay declared before `folder`, whose
// initializer uses it. `load` passes the parent directory, since the classifier looks for
// `no_equipment` beneath it itself.
struct SampleFolder {
  TempDir dir;
  std::filesystem::path folder = dir / "no_equipment";
  SampleFolder() { std::filesystem::create_directories(folder); }
  void add(const std::string& file, const std::string& text) { write_file(folder / file, text); }
  PoseClassification load() const { return PoseClassification(dir.path()); }
};

TEST(WalkingSamples, FilesAreReadInNameOrderWithTheirClassAndQuotedNames) {
  SampleFolder s;
  // Written first but expected last, so the order cannot come from creation. The "\r\n" ending
  // must not leave a stray character in the last field.
  s.add("walking.csv", sample_row("w1", striding_body(0.5)) + "\r\n");
  // A suffix after the underscore is not part of the class, so this file also gives "idle". It
  // sorts after idle.csv because '.' comes before '_' in ASCII.
  s.add("idle_calibrated.csv", sample_row("a, \"quoted\" name", standing_body()) + "\n");
  s.add("idle.csv", sample_row("i1", standing_body()) + "\n" + sample_row("i2", standing_body(3)) + "\n");
  // The extension match is case-sensitive: if this file or readme.txt were read, its single field
  // would make the load throw.
  s.add("notes.CSV", "not a sample\n");
  s.add("readme.txt", "not a sample\n");
  const PoseClassification c = s.load();
  std::vector<std::pair<std::string, std::string>> got;
  for (const PoseSample& p : c.samples()) got.emplace_back(p.class_name, p.name);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"idle", "i1"}, {"idle", "i2"}, {"idle", "a, \"quoted\" name"}, {"walking", "w1"}};
  EXPECT_EQ(got, expected);
  EXPECT_FLOAT_EQ(c.samples()[3].landmarks[27].x, static_cast<float>(striding_body(0.5)[27].x));
}

TEST(WalkingSamples, AMalformedFileIsRefusedNamingFileAndLine) {
  const std::string good = sample_row("ok", standing_body());
  // A row is a name and 33 points of three coordinates, 1 + 33 * 3 = 100 fields; cutting at the
  // last comma leaves 99.
  std::string short_row = good.substr(0, good.rfind(','));
  std::string nan_row = good;
  nan_row.replace(nan_row.rfind(','), std::string::npos, ",nan");
  std::string word_row = good;
  word_row.replace(word_row.rfind(','), std::string::npos, ",abc");
  BodyArray flat;
  flat.fill(cv::Point3d(5, 5, 0));
  struct Case {
    const char* what;
    std::string content;
    std::string message;
  };
  // Each message is only a part of the expected text, so the temporary folder's path need not be
  // known. For the open quote, `substr(2)` drops the name "ok" and keeps the comma after it, so
  // the rest of the row falls inside the quotes.
  const std::vector<Case> cases = {
      {"99 fields", good + "\n" + short_row + "\n", "idle.csv' line 2: a row must have 100 fields"},
      {"nan", nan_row + "\n", "idle.csv' line 1, field 100: 'nan' is no finite number"},
      {"inf", good + "\n" + good + "\n" + good.substr(0, good.rfind(',')) + ",inf\n", "line 3, field 100: 'inf'"},
      {"a word", word_row + "\n", "'abc' is no finite number"},
      {"an empty line", good + "\n\n" + good + "\n", "line 2: a row must have 100 fields"},
      {"a quote left open", "\"name" + good.substr(2) + "\n", "a quoted field never ends"},
      {"a sample of size zero", sample_row("flat", flat) + "\n", "line 1: the sample's points all lie at one place"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SampleFolder s;
    s.add("idle.csv", c.content);
    try {
      s.load();
      ADD_FAILURE() << "loaded";
    } catch (const ValueError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  TempDir empty;
  EXPECT_THROW(PoseClassification(empty.path()), ValueError) << "no no_equipment folder";
}

TEST(WalkingVote, TheTenNearestVoteTiesKeepTheEarlierSampleAndFiltersKeepIdle) {
  // Nine walking samples near the pose, then two equally far: an idle one
  // loaded first (idle.csv sorts before walking.csv) takes the tenth place.
  SampleFolder s;
  // The tie needs equal distances, so this row and the last walking row use the same stride of
  // 0.2, while the nine nearer rows match the queried pose exactly.
  s.add("idle.csv", sample_row("far", striding_body(0.2)) + "\n");
  std::string walking;
  for (int i = 0; i < 9; ++i) walking += sample_row("near", striding_body(0.5)) + "\n";
  walking += sample_row("far", striding_body(0.2)) + "\n";
  s.add("walking.csv", walking);
  // As near as the nine walking rows, so it would take a place if the filter let it through; the
  // first vote below shows that it does not.
  s.add("jumping.csv", sample_row("j", striding_body(0.5)) + "\n");
  const PoseClassification c = s.load();

  std::set<std::string> used = {"walking"};
  EXPECT_EQ(c(striding_body(0.5), &used), (ClassCounts{{"idle", 1}, {"walking", 9}}));
  EXPECT_EQ(used, (std::set<std::string>{"idle", "walking"})) << "idle joins the caller's set";

  std::set<std::string> jumping = {"jumping"};
  EXPECT_EQ(c(striding_body(0.5), &jumping), (ClassCounts{{"idle", 1}, {"jumping", 1}})) << "fewer than 10: all vote";
  // Ten samples lie at distance zero, one jumping and nine walking, and fill all the places, so
  // neither of the far rows votes.
  EXPECT_EQ(c(striding_body(0.5)), (ClassCounts{{"jumping", 1}, {"walking", 9}})) << "no filter: every class";
  BodyArray flat;
  flat.fill(cv::Point3d(1, 1, 1));
  EXPECT_FALSE(c(flat)) << "a pose of size zero has no vote";
}

TEST(WalkingSmoothing, WeighsTheLastTenClassificationsNewestFirst) {
  struct Step {
    ClassCounts in;
    ClassScores out;
  };
  // The newest call weighs 1 and the one before it 0.7, and the sum is divided by 1.7. In the
  // second table an empty call still counts in the divisor: 0.7 * 10 / 1.7 = 4.1176. In the third,
  // walking is (3 + 0.7 * 10) / 1.7 = 5.8824 and idle 0.7 * 7 / 1.7... with 10 walking before it,
  // idle is 7 / 1.7 = 4.1176.
  const std::vector<std::vector<Step>> tables = {
      {{{{"walking", 7}}, {{"walking", 7.0}}}},
      {{{{"walking", 10}}, {{"walking", 10.0}}}, {{}, {{"walking", 4.1176470588}}}},
      {{{{"walking", 10}}, {{"walking", 10.0}}},
       {{{"walking", 3}, {"idle", 7}}, {{"walking", 5.8823529412}, {"idle", 4.1176470588}}}},
  };
  for (const auto& table : tables) {
    // A fresh smoother for each table, since the window carries over from call to call.
    EMASmoothing smooth;
    for (const Step& step : table) {
      const ClassScores got = smooth(step.in);
      ASSERT_EQ(got.size(), step.out.size());
      for (const auto& [name, score] : step.out) EXPECT_NEAR(got.at(name), score, 1e-9) << name;
    }
  }
  // The 11th call forgets the first.
  EMASmoothing smooth;
  smooth({{"idle", 10}});
  ClassScores last;
  for (int i = 0; i < 10; ++i) last = smooth({{"walking", 10}});
  EXPECT_EQ(smooth.window_data().size(), 10u);
  // A class that has left the window is absent from the result, not listed with a score of zero.
  EXPECT_FALSE(last.contains("idle"));
  EXPECT_DOUBLE_EQ(last.at("walking"), 10.0);
}

TEST(WalkingSamples, ARowWrittenReadsBackAsTheSameLandmarks) {
  BodyArray body = striding_body(0.37);
  // Values that a short format would spoil: six fixed decimals turn 1e-7 into zero, and six
  // significant digits round -123456.789 to -123457.
  body[3] = cv::Point3d(1e-7, -123456.789, 0.333333333);
  SampleFolder s;
  s.add("walking.csv", sample_row("camera0@12", body) + "\n");
  const PoseClassification loaded = s.load();
  const PoseSample& read = loaded.samples().at(0);
  EXPECT_EQ(read.name, "camera0@12");
  for (int i = 0; i < BODY_POINTS; ++i) {
    // Exact equality holds although the body is in doubles: landmarks are kept as floats, and the
    // text must carry enough digits to give the same float as a direct conversion.
    EXPECT_EQ(read.landmarks[i], cv::Point3f(body[i].x, body[i].y, body[i].z)) << "point " << i;
  }
}

}  // namespace
}  // namespace corvane
