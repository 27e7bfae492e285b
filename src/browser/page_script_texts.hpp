#pragma once

#include <optional>
#include <string>

namespace lotmark {

// The script texts the application wraps around its page scripts. They are fixed
// character for character: the page scripts and the evidence readers rely on the
// names they declare and the keys they return.
struct PageScriptTexts {
    // Binds the final control; injects `inspector` (observation-binding.js) only while
    // the page object is missing in the world. With a point, binds what lies under it
    // ("select(x,y)", arguments x and y); without one, finds it by meaning ("findFinal()").
    static std::string inspection(const std::string& inspector, bool atPoint);
    // The tab's own re-check of its bound control (arguments nonce, url, documentID,
    // frame, mode, context, action).
    static std::string controlVerification();
    // The read-only resolver: an arrow function of one refusal callback that answers the
    // bound, enabled, correctly labelled <button> or null. Only reads the page.
    static std::string resolver();
    // The read-only resolver wrapped to answer {valid, reason, performance}.
    static std::string preparedVerification();
    // The text appended to final-click.js to form the click script's function body.
    static std::string clickWrapper();
};

}  // namespace lotmark
