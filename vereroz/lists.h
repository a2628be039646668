// Singly linked result lists handed to callers: built at a tail the builder
// keeps, so that appending never walks the list, and deleted node by node.
#pragma once

#include "heap.h"

namespace vz {

// A list being built: the caller's head variable and its last node.
template <class Node>
struct NodeList {
  Node** head;
  Node* tail;
};

// The last node of a list; none for an empty one.
template <class Node>
Node* LastNode(Node* node) {
  while (node != nullptr && node->pNext != nullptr) node = node->pNext;
  return node;
}

// A zeroed node linked at the tail (as the head when the list is empty);
// none without a list or memory, and the list is then unchanged.
template <class Node>
Node* AddNewNode(NodeList<Node>* list) {
  if (list == nullptr || list->head == nullptr) return nullptr;
  Node* node = NewZeroed<Node>();
  if (node == nullptr) return nullptr;
  if (*list->head == nullptr) {
    *list->head = node;
  } else {
    Node* last = list->tail != nullptr ? list->tail : LastNode(*list->head);
    last->pNext = node;
  }
  list->tail = node;
  return node;
}

// Deletes a node and every node after it.
template <class Node>
void DeleteChain(Node* node) {
  while (node != nullptr) {
    Node* next = node->pNext;
    DeleteObject(node);
    node = next;
  }
}

}  // namespace vz
