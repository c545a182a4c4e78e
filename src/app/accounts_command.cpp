// karvel accounts: what a system operator needs to look after the callers.
#include <fmt/format.h>

#include <cstdio>
#include <memory>

#include "app/command_registry.h"
#include "bbs/data_folder.h"

namespace karvel::app {

namespace {

struct AccountsOptions {
    std::string data = "karvel-data";
    std::string name;
    int level = -1;
};

bbs::DataFolder openFolder(const AccountsOptions& options) {
    try {
        return bbs::openDataFolder(options.data, false);
    } catch (const std::runtime_error& e) {
        throw CommandFailure(e.what());
    }
}

bbs::CallerRecord existing(bbs::DataFolder& folder, const std::string& name) {
    auto record = folder.store->find(name);
    if (!record) throw CommandFailure(fmt::format("there is no caller named \"{}\"", name));
    return bbs::onDay(*record, bbs::today());
}

std::string levelList(const bbs::Config& config) {
    std::string list;
    for (const auto& entry : config.levels)
        list += fmt::format("{}{}", list.empty() ? "" : ", ", entry.level);
    return list;
}

void list(const AccountsOptions& options) {
    auto folder = openFolder(options);
    const auto callers = folder.store->list();
    std::printf("%-30s %5s %9s %9s\n", "Caller", "Level", "Min used", "Kb used");
    for (const auto& found : callers) {
        const auto record = bbs::onDay(found, bbs::today());
        std::printf("%-30s %5d %9d %9d\n", record.name.c_str(), record.account.securityLevel,
                    record.account.timeCounter, record.account.kbCounter);
    }
    std::printf("%zu caller%s\n", callers.size(), callers.size() == 1 ? "" : "s");
}

void show(const AccountsOptions& options) {
    auto folder = openFolder(options);
    const auto record = existing(folder, options.name);
    const auto& a = record.account;
    std::printf("Caller:        %s\n", record.name.c_str());
    if (const LevelLimits* limits = folder.config.limitsFor(a.securityLevel)) {
        std::printf("Level:         %d (%d minutes and %d Kb a day)\n", a.securityLevel, limits->dailyMinutes,
                    limits->dailyKb);
        std::printf("Time used:     %d minutes today, %d left\n", a.timeCounter,
                    limits->dailyMinutes - a.timeCounter);
        std::printf("Kb used:       %d Kb today, %d left\n", a.kbCounter, limits->dailyKb - a.kbCounter);
    } else {
        std::printf("Level:         %d (not in the level table: this caller cannot play)\n", a.securityLevel);
        std::printf("Time used:     %d minutes today\n", a.timeCounter);
        std::printf("Kb used:       %d Kb today\n", a.kbCounter);
    }
    std::printf("Counters of:   %s\n", record.day.c_str());
}

void set(const AccountsOptions& options) {
    auto folder = openFolder(options);
    existing(folder, options.name);
    if (options.level < 0 || options.level > 65535 ||
        folder.config.limitsFor(static_cast<std::uint16_t>(options.level)) == nullptr)
        throw CommandFailure(fmt::format("level {} is not in the level table of {} (levels: {})",
                                         options.level, (folder.dir / "karvel.toml").string(),
                                         levelList(folder.config)));
    folder.store->setLevel(options.name, static_cast<std::uint16_t>(options.level));
    std::printf("%s is now at level %d\n", options.name.c_str(), options.level);
}

void reset(const AccountsOptions& options) {
    auto folder = openFolder(options);
    existing(folder, options.name);
    folder.store->resetCounters(options.name, bbs::today());
    std::printf("%s starts today afresh: 0 minutes and 0 Kb used\n", options.name.c_str());
}

// Store errors raised after the folder opened (a lock taken meanwhile) end with their message.
template <void (*Action)(const AccountsOptions&)>
void guarded(const AccountsOptions& options) {
    try {
        Action(options);
    } catch (const bbs::StoreError& e) {
        throw CommandFailure(e.what());
    }
}

void setupAccounts(CLI::App& app) {
    auto options = std::make_shared<AccountsOptions>();
    CLI::App* accounts = app.add_subcommand("accounts", "Look after the callers' accounts");
    accounts->add_option("--data", options->data, "The data folder")->capture_default_str();
    accounts->require_subcommand(1);
    accounts->fallthrough();

    accounts->add_subcommand("list", "Every caller with today's figures")->callback([options] {
        guarded<list>(*options);
    });
    CLI::App* showCmd = accounts->add_subcommand("show", "One caller's level and today's figures");
    showCmd->add_option("name", options->name, "The caller")->required();
    showCmd->callback([options] { guarded<show>(*options); });

    CLI::App* setCmd = accounts->add_subcommand("set", "Change a caller's security level");
    setCmd->add_option("name", options->name, "The caller")->required();
    setCmd->add_option("--level", options->level, "The new security level (one of the level table)")
        ->required()
        ->check(CLI::Range(0, 65535));
    setCmd->callback([options] { guarded<set>(*options); });

    CLI::App* resetCmd =
        accounts->add_subcommand("reset", "Start a caller's day afresh (0 minutes, 0 Kb used)");
    resetCmd->add_option("name", options->name, "The caller")->required();
    resetCmd->callback([options] { guarded<reset>(*options); });
}

CommandRegistration registration{20, &setupAccounts};

}  // namespace

}  // namespace karvel::app
