#pragma once

#include <memory>

// Lets a header name a queue of its items without the queue's definition.
template <class Item, class Deleter = std::default_delete<Item>>
class InboundQueue;
