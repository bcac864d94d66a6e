// A resolver for the host lookup that needs no network: names it knows answer with their
// addresses from the event loop, names marked silent never answer, every other name answers
// that it did not resolve.
#pragma once
#include "RpcNet.h"

#include <QCoreApplication>
#include <QTimer>

#include <map>
#include <set>
#include <string>
#include <vector>

class FakeResolver {
public:
    std::map<std::string, std::vector<std::string>> Known;
    std::set<std::string> Silent;
    std::vector<std::string> Asked;            // every name that a lookup was started for
    std::vector<int> Aborted;                  // ids of abandoned lookups
    std::vector<orvel::THostLookupAnswer> HeldAnswers;  // the answers of the silent lookups
    std::vector<int> HeldIds;

    FakeResolver() {
        old_ = orvel::SetHostResolver(orvel::THostResolver{
            [this](const std::string& name, orvel::THostLookupAnswer answer) {
                Asked.push_back(name);
                const int id = ++lastId_;
                if (Silent.count(name)) {
                    HeldAnswers.push_back(std::move(answer));
                    HeldIds.push_back(id);
                    return id;
                }
                auto it = Known.find(name);
                const std::vector<std::string> addresses = it == Known.end() ? std::vector<std::string>{} : it->second;
                QTimer::singleShot(0, QCoreApplication::instance(), [answer, addresses] { answer(addresses); });
                return id;
            },
            [this](int id) { Aborted.push_back(id); }});
    }
    ~FakeResolver() { orvel::SetHostResolver(old_); }
    FakeResolver(const FakeResolver&) = delete;
    FakeResolver& operator=(const FakeResolver&) = delete;

private:
    orvel::THostResolver old_;
    int lastId_ = 100;
};
