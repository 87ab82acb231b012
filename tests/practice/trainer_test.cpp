// The speed trainer's raises, and the fine tuning's texts and limits.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "practice/FineTuning.h"
#include "practice/SpeedTrainer.h"

namespace velnoria::practice {
namespace {

struct RaiseCase {
    const char* name;
    // The three numbers are the step, the passes needed at one tempo before a raise, and the
    // ceiling in percent of normal speed.
    TrainerPlan plan;
    // Tempo counts from normal speed: -30 is 70 percent, so a ceiling of 90 percent stands for
    // -10.
    int startTempo;
    std::vector<int> tempos;  // the tempo after each pass
};
void PrintTo(const RaiseCase& c, std::ostream* os) { *os << c.name; }

class TrainerRaises : public ::testing::TestWithParam<RaiseCase> {};

TEST_P(TrainerRaises, EveryFewPassesByAStepUpToTheCeiling) {
    const RaiseCase& c = GetParam();
    SpeedTrainer t;
    t.setPlan(c.plan);
    t.start();
    int tempo = c.startTempo;
    for (std::size_t i = 0; i < c.tempos.size(); ++i) {
        // The returned tempo is fed back in, since any other value would count as moved by hand
        // and start the count afresh.
        tempo = t.passDone(tempo);
        EXPECT_EQ(tempo, c.tempos[i]) << "after pass " << i + 1;
    }
}

// With step 7 and ceiling 90, -30 goes to -23, to -16 and then to -10, as -9 would pass the
// ceiling. In the last plan a step of 25 acts as 10 and 0 passes act as 1, so -60 becomes -50
// after the first pass.
INSTANTIATE_TEST_SUITE_P(
    Plans, TrainerRaises,
    ::testing::Values(
        RaiseCase{"defaults_from_70_percent", TrainerPlan{}, -30, {-25, -20, -15, -10, -5, 0, 0, 0}},
        RaiseCase{"every_third_pass", TrainerPlan{2, 3, 100}, -10, {-10, -10, -8, -8, -8, -6}},
        RaiseCase{"a_ceiling_between_steps_is_reached_exactly", TrainerPlan{7, 1, 90}, -30, {-23, -16, -10, -10}},
        RaiseCase{"started_above_the_ceiling_it_stays", TrainerPlan{5, 1, 80}, -10, {-10, -10}},
        RaiseCase{"from_the_slowest_by_the_largest_step", TrainerPlan{10, 1, 100}, -60, {-50, -40, -30}},
        RaiseCase{"a_plan_out_of_range_is_held_in_it", TrainerPlan{25, 0, 120}, -60, {-50, -40}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SpeedTrainer, OffItCountsNothingAndATempoMovedByHandCountsAfresh) {
    SpeedTrainer t;
    t.setPlan(TrainerPlan{5, 2, 100});
    EXPECT_FALSE(t.on());
    // Before start() a pass hands back the tempo it was given.
    EXPECT_EQ(t.passDone(-30), -30);
    EXPECT_EQ(t.passesAtThisTempo(), 0);

    t.start();
    EXPECT_EQ(t.passDone(-30), -30);
    EXPECT_EQ(t.passesAtThisTempo(), 1);
    // The slider moved by hand to -40 before the second pass ended: two more
    // passes there.
    EXPECT_EQ(t.passDone(-40), -40);
    // The pass before this one was already the first of two at -40, so this one raises by 5 and
    // sets the count back to 0.
    EXPECT_EQ(t.passDone(-40), -35);
    EXPECT_EQ(t.passesAtThisTempo(), 0);

    // Stopped and started again: the count begins afresh.
    EXPECT_EQ(t.passDone(-35), -35);
    t.stop();
    t.start();
    // Had the count outlived stop(), this would be the second pass at -35 and give -30.
    EXPECT_EQ(t.passDone(-35), -35);
    EXPECT_EQ(t.passDone(-35), -30);
}

TEST(FineTuning, CentsAreHeldToATenthWithinHalfASemitoneAndWrittenWithTheirSign) {
    struct Case {
        double cents;
        const char* text;
    };
    // -0.04 rounds to zero and must not keep its minus sign; NaN is written as zero.
    for (const Case& c : {Case{0.0, "+0.0"}, Case{-0.04, "+0.0"}, Case{3.14, "+3.1"}, Case{-19.78, "-19.8"},
                          Case{50.0, "+50.0"}, Case{73.0, "+50.0"}, Case{-80.0, "-50.0"}, Case{NAN, "+0.0"}}) {
        EXPECT_EQ(CentsText(c.cents), c.text) << c.cents;
    }
    // A semitone is 100 cents, so this is -3 + 0.15.
    EXPECT_FLOAT_EQ(PitchWithCents(-3, 15.0), -2.85f);
    EXPECT_FLOAT_EQ(PitchWithCents(2, -50.0), 1.5f);
    EXPECT_FLOAT_EQ(PitchWithCents(0, 120.0), 0.5f) << "held within +-50";
}

TEST(FineTuning, ReadsSignedDecimalsWithinHalfASemitoneAndNothingElse) {
    struct Case {
        const char* text;
        std::optional<double> cents;
    };
    // 12.26 is rounded to a tenth, but 50.1 is refused, where CentsText would hold it at 50.
    const Case cases[] = {
        {"0", 0.0},
        {"-19.8", -19.8},
        {"+3.1", 3.1},
        {"12.26", 12.3},
        {"50", 50.0},
        {"-50.0", -50.0},
        {".5", 0.5},
        {"7.", 7.0},
        {"50.1", std::nullopt},
        {"-51", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"1e1", std::nullopt},
        {"3c", std::nullopt},
        {" 3", std::nullopt},
        {"1.2.3", std::nullopt},
        {"--3", std::nullopt},
        {"nan", std::nullopt},
        {"inf", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<double> got = ParseCents(c.text);
        // Ends the test on a mismatch, so *c.cents below is read only when it holds a value.
        ASSERT_EQ(got.has_value(), c.cents.has_value()) << "'" << c.text << "'";
        if (got) {
            EXPECT_DOUBLE_EQ(*got, *c.cents) << "'" << c.text << "'";
        }
    }
}

}  // namespace
}  // namespace velnoria::practice
