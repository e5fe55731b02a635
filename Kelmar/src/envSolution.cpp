// The solution file, the start solution of the next solve, the KPI report and the counts of
// decisions and constraints.

#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "envImpl.h"
#include "kestaVariable.h"
#include "termWrapper.h"
#include "variableTerm.h"

namespace Tarvex_Impl {

// The file holds one double per decision in decision order, nothing else. A decision without
// a defined value cannot be written: the file would not be a solution.
void Env::writeSolution(char* fileName) {
    Utilities::TraceLine(std::cout) << "writing assignment\n";
    if (variables.empty()) return;
    std::vector<double> values;
    values.reserve(variables.size());
    for (size_t i = 0; i < variables.size(); ++i) {
        if (variables[i]->getValue().isUndefined())
            throw std::runtime_error(std::string("Error writing solution file ") + fileName +
                                     "! Decision " + std::to_string(i) +
                                     " has no defined value.\n");
        values.push_back(variables[i]->get());
    }
    if (!Utilities::saveArray(values.data(), values.size(), fileName, std::ios::trunc))
        throw std::runtime_error(std::string("Error writing solution file ") + fileName +
                                 "! The file could not be written.\n");
}

// A failed read, or a file of another length than one value per decision, leaves no start
// solution pending: the next solve must never start from an array that is only partly filled,
// nor from values shifted onto other decisions (a file written before a decision was dropped).
// The trace line alone would go unseen where the trace is dropped, so the user is warned on
// standard error too. A file whose values the decisions cannot hold is refused and changes
// nothing.
void Env::initSolution(char* fileName) {
    Utilities::TraceLine(std::cout) << "reading initial solution\n";
    const size_t n = variables.size();
    std::unique_ptr<double[]> read(new double[n]);
    Utilities::TraceLine(std::cout) << "READING INITIAL FROM " << fileName << "\n";
    if (!Utilities::loadWholeArray(read.get(), n, fileName)) {
        Utilities::TraceLine(std::cout) << "could not read initial solution!\n";
        Utilities::warn(std::string("Warning: could not read initial solution from ") + fileName +
                        " (missing, unreadable, or shorter or longer than one value per decision); "
                        "the next solve starts as if none had been given.\n");
        delete[] initialAssignment;
        initialAssignment = nullptr;
        initialAssignmentLength = n;
        initialAssigned = true;
        return;
    }
    const int bad = firstValueOutsideDomain(read.get());
    if (bad >= 0)
        throw std::runtime_error(std::string("Error reading solution file ") + fileName +
                                 "! It holds " + invalidValue(read.get(), bad) + ".\n");
    for (size_t i = 0; i < n; ++i) read[i] = kestaVariables[i]->settled(read[i]);
    delete[] initialAssignment;
    initialAssignment = read.release();
    initialAssignmentLength = n;
    initialAssigned = false;
}

void Env::setReport(double interval, std::vector<TermWrapper*> terms,
                    std::vector<std::string> names) {
    reportNames = names;
    reportTerms = terms;
    reportInterval = interval;
}

std::vector<double> Env::getReport() {
    std::vector<double> kpi;
    kpi.reserve(reportTerms.size());
    for (TermWrapper* t : reportTerms) {
        TARVEX_ASSERT(t->isDeterministic());
        kpi.push_back(t->getValue());
    }
    return kpi;
}

// Four KPIs per line; every line ends with "; " before its break.
void Env::reportKPIs(std::vector<double> kpi) {
    TARVEX_ASSERT(kpi.size() == reportNames.size());
    if (kpi.empty()) return;
    Utilities::TraceLine line(std::cout);
    line << "\t";
    for (size_t i = 0; i < kpi.size(); ++i) {
        if (i > 0 && i % 4 == 0) line << "\n\t";
        line << reportNames[i] << " = ";
        line.fixed(kpi[i]) << "; ";
    }
    line << "\n";
    line.flush();
}

int Env::getNumberVariables() { return static_cast<int>(variables.size()); }

int Env::getNumberConstraints() { return static_cast<int>(constraints.size()); }

}  // namespace Tarvex_Impl
