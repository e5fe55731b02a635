#ifndef KELMAR_PCA_H
#define KELMAR_PCA_H

#include <utility>
#include <vector>

#include <Eigen/Dense>

namespace Tarvex_Impl {

// For each principal component of the rows kept (in order of decreasing variance): every row
// index in ascending order of the rows' scores on it; and each kept component's share of the
// kept variance. Rows must all have the length of the first.
template <class T>
std::pair<std::vector<std::vector<int>>, std::vector<double>> pca(
    const std::vector<std::vector<T>>& data);

// Columns centred on their mean and divided by their sample standard deviation (at least
// 1e-9, so that a constant column becomes zeros).
Eigen::MatrixXd normalize(const Eigen::MatrixXd& data);

std::vector<std::vector<double>> eigenMatrixToVectorOfVectors(const Eigen::MatrixXd& m);

}  // namespace Tarvex_Impl

#endif
