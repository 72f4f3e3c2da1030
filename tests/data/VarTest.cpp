#include <gtest/gtest.h>

#include "data/Var.h"

TEST(VarTest, MissingLookupsChainToSharedNull) {
    Var real(2.5);
    EXPECT_TRUE(real.get("a").get("b").isSharedNull());
    Var dict(Var::Dict);
    dict.member("x") = Var();
    EXPECT_FALSE(dict.get("x").isSharedNull());
    EXPECT_TRUE(dict.get("x").isEmpty());
}
