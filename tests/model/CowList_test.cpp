/*
 * Checks the copy-on-write list: copies point at one storage until one of them is written, and the
 * write then clones the list and the touched element while leaving other copies as they were. The
 * tests read sharing through sharesStorageWith and sharesElement, and contents through indexing,
 * toVector and equality. The last test covers the throwing accessors.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "model/CowList.h"

using morvane::CowList;

TEST(CowList, CopiesShareUntilWritten) {
    CowList<std::string> a{"x", "y", "z"};
    CowList<std::string> b = a;
    EXPECT_TRUE(a.sharesStorageWith(b));
    b.mut(1) = "Y";
    EXPECT_FALSE(a.sharesStorageWith(b));
    EXPECT_EQ(a[1], "y");
    EXPECT_EQ(b[1], "Y");
    // Untouched elements stay shared after the list itself was cloned.
    EXPECT_TRUE(a.sharesElement(0, b, 0));
    EXPECT_TRUE(a.sharesElement(2, b, 2));
    EXPECT_FALSE(a.sharesElement(1, b, 1));
}

TEST(CowList, EqualityComparesValuesWhenNotShared) {
    CowList<std::string> a{"x", "y"};
    CowList<std::string> b{"x", "y"};
    EXPECT_EQ(a, b);
    b.push_back("z");
    EXPECT_NE(a, b);
    CowList<std::string> c{"x", "q"};
    EXPECT_NE(a, c);
    EXPECT_EQ(CowList<std::string>{}, CowList<std::string>{});
}

TEST(CowList, StructuralEditsLeaveOtherCopiesAlone) {
    CowList<int> a{1, 2, 3, 4};
    CowList<int> b = a;
    // From {1, 2, 3, 4}: erase gives {2, 3, 4}, insert gives {2, 9, 3, 4}, and move takes the 2 to
    // final index 3.
    b.erase(0);
    b.insert(1, 9);
    b.move(0, 3);
    EXPECT_EQ(a.toVector(), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(b.toVector(), (std::vector<int>{9, 3, 4, 2}));
    // Drops 9 and 4, returns how many went, and keeps the order of the rest.
    EXPECT_EQ(b.removeIf([](int v) { return v > 3; }), 2u);
    EXPECT_EQ(b.toVector(), (std::vector<int>{3, 2}));
}

// Checked access refuses an index outside the list, also on a list that was
// never written (no storage yet) and on one emptied by clear().
TEST(CowList, CheckedAccessOutsideTheListThrows) {
    CowList<int> never;
    CowList<int> two{1, 2};
    CowList<int> cleared{1};
    cleared.clear();
    struct Case {
        const char* name;
        CowList<int>* list;
        size_t index;
    };
    const Case cases[] = {{"never written", &never, 0}, {"past the end", &two, 2}, {"cleared", &cleared, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CowList<int>& ro = *c.list;
        EXPECT_THROW(ro.at(c.index), std::out_of_range);
        EXPECT_THROW(c.list->mut(c.index), std::out_of_range);
        EXPECT_THROW(c.list->set(c.index, 7), std::out_of_range);
    }
    EXPECT_EQ(two.at(1), 2);
}
