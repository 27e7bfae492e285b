// Every script text the application assembles around its page scripts must at least
// parse as the function body it is evaluated as, with the argument names it is given:
// a syntax error would make every verification and every click fail in the page.
#include "browser/page_script_texts.hpp"

#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace lotmark {
namespace {

std::string resourceText(const std::string& name) {
    std::ifstream file(std::string(LOTMARK_SOURCE_DIR) + "/resources/" + name, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Compiles `body` as an async function with `parameters`; answers the SyntaxError text, or "".
std::string compileError(const std::string& body, const std::vector<std::string>& parameters) {
    JSCContext* context = jsc_context_new();
    JSCValue* text = jsc_value_new_string(context, body.c_str());
    jsc_context_set_value(context, "lotmarkBody", text);
    std::string source = "new (Object.getPrototypeOf(async function () {}).constructor)(";
    for (const auto& parameter : parameters) source += "'" + parameter + "', ";
    source += "lotmarkBody); 'ok'";
    JSCValue* result = jsc_context_evaluate(context, source.c_str(), -1);
    std::string error;
    if (JSCException* exception = jsc_context_get_exception(context)) {
        error = jsc_exception_to_string(exception);
    } else if (!jsc_value_is_string(result)) {
        error = "no result";
    }
    g_object_unref(result);
    g_object_unref(text);
    g_object_unref(context);
    return error;
}

const std::vector<std::string> bindingArguments = {"origin", "url",  "nonce",   "documentID",
                                                   "frame",  "mode", "context", "action"};

TEST(PageScripts, EveryAssembledScriptParses) {
    const std::string inspector = resourceText("observation-binding.js");
    const std::string primitive = resourceText("final-click.js");
    ASSERT_FALSE(inspector.empty());
    ASSERT_FALSE(primitive.empty());
    std::vector<std::string> clickArguments = bindingArguments;
    clickArguments.insert(clickArguments.end(), {"earliest", "latest", "performanceEarliest", "performanceLatest"});

    struct Case {
        const char* name;
        std::string body;
        std::vector<std::string> parameters;
    };
    const std::vector<Case> cases = {
        {"inspection by meaning", PageScriptTexts::inspection(inspector, false), {}},
        {"inspection at a point", PageScriptTexts::inspection(inspector, true), {"x", "y"}},
        {"control verification",
         PageScriptTexts::controlVerification(),
         {"nonce", "url", "documentID", "frame", "mode", "context", "action"}},
        {"prepared verification", PageScriptTexts::preparedVerification(), bindingArguments},
        {"click script", primitive + PageScriptTexts::clickWrapper(), clickArguments},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(compileError(item.body, item.parameters), "") << item.name;
    }
}

// The check itself must catch what it is there for: the resolver as quoted, without its
// closing brace, and a primitive that redeclares a name of the wrapper.
TEST(PageScripts, ParseCheckRejectsBrokenTexts) {
    std::string resolver = PageScriptTexts::resolver();
    ASSERT_EQ(resolver.substr(resolver.size() - 2), "\n}");
    const std::string unclosed =
        "let reason=null;const valid=(" + resolver.substr(0, resolver.size() - 2) +
        ")(value=>{reason=value}) !== null;return {valid,reason,performance:performance.now()};";
    EXPECT_NE(compileError(unclosed, bindingArguments), "");
    const std::string clashing =
        "let refusal = 1;\n" + resourceText("final-click.js") + PageScriptTexts::clickWrapper();
    EXPECT_NE(compileError(clashing, bindingArguments), "");
}

}  // namespace
}  // namespace lotmark
