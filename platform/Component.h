// The component model of the platform: every component has an owner, which destroys it,
// a name (used in error texts), a class name and a tag. A component that is being read
// from its window's stored description is "loading".
#pragma once
#include <string>
#include <vector>

namespace orvel {

class TComponent {
public:
    explicit TComponent(TComponent* owner = nullptr);
    virtual ~TComponent();
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    TComponent* Owner() const { return owner_; }
    const std::string& Name() const { return name_; }
    void SetName(const std::string& name) { name_ = name; }
    virtual std::string ClassName() const { return "TComponent"; }

    int Tag = 0;

    // While loading is set the component reads its stored description (see Loaded).
    bool Loading() const { return loading_; }
    void BeginLoading() { loading_ = true; }
    // Ends loading and runs Loaded.
    void EndLoading();
    virtual void Loaded() {}

    const std::vector<TComponent*>& Components() const { return owned_; }

    // Free notification: a component that keeps a reference to another one (not its owner)
    // asks to be told when that one is destroyed; Notification(other, opRemove) then runs
    // while other is being destroyed. The link is dropped by either side's destruction.
    enum TOperation { opInsert, opRemove };
    void FreeNotification(TComponent* component);
    void RemoveFreeNotification(TComponent* component);

protected:
    virtual void Notification(TComponent* component, TOperation operation);

private:
    void Insert(TComponent* c) { owned_.push_back(c); }
    void Remove(TComponent* c);

    TComponent* owner_;
    std::string name_;
    bool loading_ = false;
    std::vector<TComponent*> owned_;
    std::vector<TComponent*> notified_;  // components to tell of this one's destruction (and back)
};

}  // namespace orvel
