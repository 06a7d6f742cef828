#pragma once
// Runs the detection step program (it inherits the machine and its place in
// the program folder) and returns its output, with "exit=N" when it failed.
// RunningStep keeps one running beside the test, to talk to it line by line.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>

inline std::string step(const std::string& args) {
    const std::string command = std::string(QUILLET_DETECT_STEP) + " " + args;
    FILE* out = ::popen(command.c_str(), "r");
    if (!out) throw std::runtime_error("popen");
    std::string text;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, out)) text += buffer;
    const int rc = ::pclose(out);
    if (rc != 0) text += "exit=" + std::to_string(rc);
    return text;
}

class RunningStep {
public:
    explicit RunningStep(const std::string& args) {
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe");
        const std::string command = std::string(QUILLET_DETECT_STEP) + " " + args;
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork");
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::close(in[1]);
            ::close(out[0]);
            ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        input_ = in[1];
        output_ = ::fdopen(out[0], "r");
    }
    ~RunningStep() {
        if (input_ >= 0) ::close(input_);
        if (output_) std::fclose(output_);
        int status = 0;
        (void)::waitpid(pid_, &status, 0);
    }
    RunningStep(const RunningStep&) = delete;
    RunningStep& operator=(const RunningStep&) = delete;

    // Its next line of output, "" once it ended.
    std::string line() {
        char buffer[256];
        return output_ && std::fgets(buffer, sizeof buffer, output_) ? buffer : "";
    }
    void say(const std::string& text) {
        const std::string l = text + "\n";
        if (::write(input_, l.data(), l.size()) != ssize_t(l.size())) throw std::runtime_error("write");
    }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    std::FILE* output_ = nullptr;
};
