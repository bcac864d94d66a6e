/*
 * Keeps two sorts of links between components: ownership, where the owner deletes what it owns,
 * and mutual notification links, where both sides list each other. The destructor unwinds the
 * notification links first, then the owned components, then its own entry at the owner.
 */
#include "Component.h"

#include <algorithm>

namespace orvel {

TComponent::TComponent(TComponent* owner) : owner_(owner) {
    if (owner_) owner_->Insert(this);
}

TComponent::~TComponent() {
    // Tell the components that keep a reference to this one, and drop the links both ways.
    while (!notified_.empty()) {
        TComponent* other = notified_.back();
        notified_.pop_back();
        auto& back = other->notified_;
        // The back link goes before the call, so other no longer lists this object when its
        // Notification runs. The derived parts of this object are already destroyed by then; other
        // may compare the pointer but not use it as its former class.
        back.erase(std::remove(back.begin(), back.end(), this), back.end());
        other->Notification(this, opRemove);
    }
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
    // Turns the reverse iterator into a forward one for the same element; base() alone points one
    // past it.
    if (it != owned_.rend()) owned_.erase(std::next(it).base());
}

void TComponent::FreeNotification(TComponent* component) {
    if (!component || component == this) return;
    if (std::find(notified_.begin(), notified_.end(), component) == notified_.end()) notified_.push_back(component);
    auto& back = component->notified_;
    if (std::find(back.begin(), back.end(), this) == back.end()) back.push_back(this);
}

void TComponent::RemoveFreeNotification(TComponent* component) {
    if (!component) return;
    notified_.erase(std::remove(notified_.begin(), notified_.end(), component), notified_.end());
    auto& back = component->notified_;
    back.erase(std::remove(back.begin(), back.end(), this), back.end());
}

void TComponent::Notification(TComponent*, TOperation) {}

}  // namespace orvel
