// The web layer's one-shot replies, which every engine decision goes through.
#include "browser/web_view.hpp"

#include <gtest/gtest.h>

namespace lotmark {
namespace {

TEST(Reply, AnswersOnceAndADroppedReplyGivesItsFallback) {
    std::vector<bool> answers;
    {
        web::Reply reply([&](bool v) { answers.push_back(v); }, false);
        web::Reply copy = reply;
        copy(true);
        reply(false);  // too late: the first answer wins
        EXPECT_TRUE(reply.answered());
    }
    EXPECT_EQ(answers, std::vector<bool>{true});

    answers.clear();
    {
        web::Reply reply([&](bool v) { answers.push_back(v); }, false);
        web::Reply copy = reply;
        (void)copy;
    }
    EXPECT_EQ(answers, std::vector<bool>{false}) << "never answered: refused, once, when the last copy goes";
}

}  // namespace
}  // namespace lotmark
