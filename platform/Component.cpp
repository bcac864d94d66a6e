#include "Component.h"

#include <algorithm>

TComponent::TComponent(TComponent* owner) : owner_(owner) {
    if (owner_) owner_->Insert(this);
}

TComponent::~TComponent() {
    // Owned components are destroyed last-in first; each removes itself from this list.
    while (!owned_.empty()) delete owned_.back();
    if (owner_) owner_->Remove(this);
}

void TComponent::EndLoading() {
    loading_ = false;
    Loaded();
}

void TComponent::Remove(TComponent* c) {
    auto it = std::find(owned_.rbegin(), owned_.rend(), c);
    if (it != owned_.rend()) owned_.erase(std::next(it).base());
}
