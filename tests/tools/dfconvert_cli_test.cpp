// Tests of the dfconvert command line: what each form asks for, options among the paths, "--",
// and the usage errors with their status 64.
#include "tools/dfconvert_cli.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Argument lists go through one helper that puts the program name in front and hands them to
// dfconvert_parse. The command that comes back either says run and carries settings, or doesn't
// run and carries a status with text for standard output or standard error. Paths are compared as
// plain strings, so the tests need no files.
DfconvertCommand parse(std::vector<std::string> args) {
    args.insert(args.begin(), "dfconvert");
    std::vector<const char*> argv;
    // The pointers refer to the strings in args, so they are taken after the insert, which may
    // move those strings. Nothing changes args again before the call.
    for (const std::string& a : args) argv.push_back(a.c_str());
    return dfconvert_parse(static_cast<int>(argv.size()), argv.data());
}

TEST(DfconvertCommandLine, OptionsStandAnywhereAndDoubleDashEndsThem) {
    DfconvertCommand c = parse({"a", "-rn", "b", "--jobs", "3", "--report=r.jsonl", "-j5",
                                "--files-from", "-", "-0", "--salvage", "--no-wait", "-v",
                                "--follow-links", "--verify", "--", "-q", ""});
    ASSERT_TRUE(c.run) << c.err;
    const DfconvertSettings& s = c.settings;
    // "3" and "-" are missing because --jobs and --files-from took them as values. After "--",
    // even "-q" and an empty argument count as paths.
    EXPECT_EQ(s.paths, (std::vector<std::string>{"a", "b", "-q", ""}));
    EXPECT_TRUE(s.recursive);
    EXPECT_TRUE(s.dry_run);
    EXPECT_EQ(s.jobs, 5u); // the last one given
    EXPECT_EQ(s.report, "r.jsonl");
    EXPECT_TRUE(s.have_list);
    EXPECT_EQ(s.list, "-");
    EXPECT_TRUE(s.null_separated);
    EXPECT_TRUE(s.salvage);
    EXPECT_TRUE(s.no_wait);
    EXPECT_TRUE(s.follow_links);
    EXPECT_TRUE(s.verify);
    EXPECT_TRUE(s.verbose);
    // Had the "-q" after "--" been read as an option, it would also have clashed with the -v
    // before it.
    EXPECT_FALSE(s.quiet);

    DfconvertCommand plain = parse({"plan"});
    ASSERT_TRUE(plain.run);
    EXPECT_EQ(plain.settings.jobs, 0u); // one per processor the process may run on
    EXPECT_FALSE(plain.settings.have_list);
    EXPECT_FALSE(plain.settings.recursive || plain.settings.dry_run || plain.settings.quiet);
    EXPECT_FALSE(plain.settings.no_wait || plain.settings.follow_links || plain.settings.verify);
}

// Long options may be shortened to any prefix no other long option shares, as getopt_long takes
// them; the value follows "=" or stands in the next argument.
TEST(DfconvertCommandLine, LongOptionsMayBeAbbreviated) {
    // Several of these are as short as they can be: --recursive and --report share "--re", while
    // --verbose, --verify and --version share "--ver".
    DfconvertCommand c = parse({"--rec", "--dry", "--rep", "r.jsonl", "--jo=3", "--verb",
                                "--no-p", "--fi=list", "plan"});
    ASSERT_TRUE(c.run) << c.err;
    EXPECT_TRUE(c.settings.recursive);
    EXPECT_TRUE(c.settings.dry_run);
    EXPECT_EQ(c.settings.report, "r.jsonl");
    EXPECT_EQ(c.settings.jobs, 3u);
    EXPECT_TRUE(c.settings.verbose);
    EXPECT_EQ(c.settings.progress, 0);
    EXPECT_EQ(c.settings.list, "list");
    EXPECT_EQ(c.settings.paths, (std::vector<std::string>{"plan"}));
    // The last of --progress and --no-progress counts; neither leaves it to the terminal.
    EXPECT_EQ(parse({"--no-progress", "--progress", "plan"}).settings.progress, 1);
    EXPECT_EQ(parse({"plan"}).settings.progress, -1);
}

TEST(DfconvertCommandLine, HelpAndVersionGoToStandardOutput) {
    for (const char* flag : {"-h", "--help"}) {
        // Help wins over the path beside it: nothing is run, yet the status is 0.
        DfconvertCommand c = parse({"plan", flag});
        EXPECT_FALSE(c.run);
        EXPECT_EQ(c.status, 0);
        // rfind with position 0 can match only at the very start, so this tests for a prefix.
        EXPECT_EQ(c.out.rfind("Usage: dfconvert [OPTION]... PATH...\n", 0), 0u) << c.out;
        for (const char* option : {"      --files-from=FILE", "  -j, --jobs=N", "--follow-links",
                                   "--no-wait", "--verify", "--progress", "--no-progress"})
            EXPECT_NE(c.out.find(option), std::string::npos) << option << "\n" << c.out;
        EXPECT_NE(c.out.find("Exit status:"), std::string::npos);
        EXPECT_EQ(c.err, "");
    }
    for (const char* flag : {"-V", "--version"}) {
        DfconvertCommand c = parse({flag});
        EXPECT_FALSE(c.run);
        EXPECT_EQ(c.out, std::string("dfconvert ") + DF_VERSION_TEXT + "\n");
    }
}

struct UsageError {
    std::vector<std::string> args;
    const char* names; // what the message must contain
};

TEST(DfconvertCommandLine, UsageErrorsExit64WithAHint) {
    // A bad value given through -j is reported under the long name --jobs. In "-rx" the valid r
    // doesn't hide the unknown x.
    const UsageError cases[] = {
        {{"--bogus", "plan"}, "--bogus"},
        {{"-x"}, "invalid option -- 'x'"},
        {{"-j", "0", "plan"}, "--jobs"},
        {{"-j", "many", "plan"}, "--jobs"},
        {{"plan", "--jobs"}, "--jobs"},
        {{"--files-from"}, "--files-from"},
        {{"--report"}, "--report"},
        {{"-q", "-v", "plan"}, "--quiet"},
        {{"--recursive=maybe", "plan"}, "'--recursive' doesn't allow an argument"},
        {{"--ver", "plan"}, "'--ver' is ambiguous"},
        {{}, "missing PATH"},
        {{"-rx", "plan"}, "invalid option -- 'x'"},
    };
    for (const UsageError& c : cases) {
        DfconvertCommand cmd = parse(c.args);
        EXPECT_FALSE(cmd.run) << c.names;
        EXPECT_EQ(cmd.status, DFCONVERT_EXIT_USAGE) << c.names;
        // Errors leave standard output empty, just as help leaves standard error empty.
        EXPECT_EQ(cmd.out, "");
        EXPECT_EQ(cmd.err.rfind("dfconvert: ", 0), 0u) << cmd.err;
        EXPECT_NE(cmd.err.find(c.names), std::string::npos) << cmd.err;
        // The leading newline requires the hint to begin a line of its own, after the message.
        EXPECT_NE(cmd.err.find("\nTry 'dfconvert --help' for more information.\n"),
                  std::string::npos)
            << cmd.err;
    }
}

} // namespace
