#include <gtest/gtest.h>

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
    b.erase(0);
    b.insert(1, 9);
    b.move(0, 3);
    EXPECT_EQ(a.toVector(), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(b.toVector(), (std::vector<int>{9, 3, 4, 2}));
    EXPECT_EQ(b.removeIf([](int v) { return v > 3; }), 2u);
    EXPECT_EQ(b.toVector(), (std::vector<int>{3, 2}));
}
