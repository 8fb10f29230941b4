#pragma once

#include <deque>
#include <memory>

#include "facade/PrintPage.h"

// A completed remote print job: its pages in order.
struct PrintJob {
    std::deque<std::unique_ptr<PrintPage>> m_lPages;
};
