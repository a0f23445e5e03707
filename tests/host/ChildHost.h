// A host of a model library in a process of its own: the library is loaded in a child process
// whose environment is set first, so that what the library reads while it loads (the clock, the
// simulated scanner's scenario) is what the test asks for, however often a test loads it.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace host {

// The variables the child sets (an empty value removes one). Every variable of the driver that
// the list does not name is removed, but for the clock's seed and its frozen-time limit and the
// log level, which the test run chooses.
using Environment = std::vector<std::pair<std::string, std::string>>;

struct ChildRun {
    int exitCode = -1;   // 0 once body's text came back; 100 when the library did not load; -1 ended by a signal
    std::string output;  // what body wrote
    std::string errors;  // what the child wrote to standard error
};

// The path of a model library of this build ("QuenlorArdo").
std::string LibraryPath(const std::string& model);

// Loads the model's library in a child process with env and, when it loaded, runs body there with
// the library's function table; body's text comes back as output. The child is stopped after
// limitSeconds of real time.
ChildRun RunInChild(const std::string& model, const Environment& env,
                    const std::function<std::string(void* const* table)>& body, unsigned limitSeconds = 600);

}  // namespace host
