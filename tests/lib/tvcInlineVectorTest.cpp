// tvcInlineVector: the same values in the same order whether they fit inside or spilled to the
// heap, through copies, moves, growth and clearing.
#include <cstdint>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <tvcInlineVector.h>

using TOV::tvcInlineVector;

namespace {

struct tvsPair {
    std::uint64_t uFirst;
    std::uint64_t uSecond;
};

using Vector = tvcInlineVector<tvsPair, 4>;

std::vector<std::uint64_t> Firsts(const Vector& values)
{
    std::vector<std::uint64_t> vecFirsts;
    for (const tvsPair& value : values)
        vecFirsts.push_back(value.uFirst);
    return vecFirsts;
}

std::vector<std::uint64_t> Expected(std::size_t count)
{
    std::vector<std::uint64_t> vecExpected;
    for (std::size_t i = 0; i < count; ++i)
        vecExpected.push_back(i * 10);
    return vecExpected;
}

} // namespace

TEST(tvcInlineVectorTest, KeepsEveryValueOnEitherSideOfTheInlineCapacity)
{
    for (const std::size_t count :
         {std::size_t{0}, std::size_t{1}, Vector::kInline, Vector::kInline + 1, 3 * Vector::kInline}) {
        SCOPED_TRACE(count);
        Vector values;
        for (std::size_t i = 0; i < count; ++i)
            values.push_back(tvsPair{i * 10, i});
        EXPECT_EQ(values.size(), count);
        EXPECT_EQ(values.empty(), count == 0);
        EXPECT_EQ(values.spilled(), count > Vector::kInline);
        EXPECT_EQ(Firsts(values), Expected(count));
        EXPECT_EQ(values.end() - values.begin(), static_cast<std::ptrdiff_t>(count));

        const Vector copy = values;
        EXPECT_EQ(Firsts(copy), Expected(count));
        Vector moved = std::move(values);
        EXPECT_EQ(Firsts(moved), Expected(count));
        EXPECT_TRUE(values.empty()); // NOLINT(bugprone-use-after-move): a moved-from vector is empty
        Vector assigned;
        assigned.push_back(tvsPair{99, 99});
        assigned = std::move(moved);
        EXPECT_EQ(Firsts(assigned), Expected(count));
        EXPECT_TRUE(moved.empty()); // NOLINT(bugprone-use-after-move)

        // Cleared, it starts again inside, and the moved-from one is usable.
        assigned.clear();
        EXPECT_FALSE(assigned.spilled());
        assigned.push_back(tvsPair{7, 7});
        values.push_back(tvsPair{8, 8});
        EXPECT_EQ(Firsts(assigned), std::vector<std::uint64_t>{7});
        EXPECT_EQ(Firsts(values), std::vector<std::uint64_t>{8});
    }
}

TEST(tvcInlineVectorTest, GrowsAcrossTheCapacityWithoutLosingAValue)
{
    // The value pushed at the boundary is one of its own: spilling must not lose it.
    Vector values;
    for (std::size_t i = 0; i < Vector::kInline; ++i)
        values.push_back(tvsPair{i * 10, i});
    values.push_back(values.front());
    ASSERT_EQ(values.size(), Vector::kInline + 1);
    EXPECT_EQ(values.back().uFirst, 0u);
    EXPECT_EQ(values[1].uFirst, 10u);

    // resize fills with zeros on both sides and keeps what was there.
    Vector sized;
    sized.push_back(tvsPair{5, 5});
    sized.resize(3);
    EXPECT_FALSE(sized.spilled());
    EXPECT_EQ(Firsts(sized), (std::vector<std::uint64_t>{5, 0, 0}));
    sized.resize(2 * Vector::kInline);
    EXPECT_TRUE(sized.spilled());
    EXPECT_EQ(sized.size(), 2 * Vector::kInline);
    EXPECT_EQ(sized.front().uFirst, 5u);
    EXPECT_EQ(sized.back().uFirst, 0u);
}
