// A list that owns its nodes, for the few collections that grow. Each node comes from make() and has a member
// `Node* next`.
#pragma once

#include "pal/os/palOwners.h"

namespace pal {

template <typename Node>
class List {
 public:
  class Iterator {
   public:
    explicit Iterator(Node* node) : node_{node} {}
    Node& operator*() const { return *node_; }
    void operator++() { node_ = node_->next; }
    bool operator==(const Iterator&) const = default;

   private:
    Node* node_;
  };

  constexpr List() = default;
  ~List() { clear(); }
  List(const List&) = delete;
  List& operator=(const List&) = delete;

  Iterator begin() const { return Iterator{first_}; }
  Iterator end() const { return Iterator{nullptr}; }

  Node& append(Owned<Node> node) {
    (last_ != nullptr ? last_->next : first_) = node.get();
    last_ = node.release();
    return *last_;
  }

  // The first node that `matches` accepts, or null.
  Node* find(auto matches) const {
    for (Node& node : *this) {
      if (matches(node)) return &node;
    }
    return nullptr;
  }

  // Destroys a node of this list.
  void erase(Node& node) {
    Node* before = &node == first_ ? nullptr : find([&](const Node& other) { return other.next == &node; });
    (before != nullptr ? before->next : first_) = node.next;
    if (last_ == &node) last_ = before;
    destroy(&node);
  }

  void clear() {
    while (first_ != nullptr) erase(*first_);
  }

 private:
  Node* first_ = nullptr;
  Node* last_ = nullptr;
};

}  // namespace pal
