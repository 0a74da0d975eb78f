// Diff impact chart: one horizontal bar per chart entry around a centre line, growth to the right
// in the bad colour, shrinkage to the left in the good colour.
var KORVANE_DIFF_CHART = {
  canvasId: "diff-impact-chart",
  dataId: "korvane-diff-chart-data",
  height: 280,
  line: "#35506e",
  text: "#e8f0ff",
  good: "#61c98f",
  bad: "#ec6d86",
  muted: "#a7b6cc",
  messageFont: "13px system-ui, -apple-system, Segoe UI, Roboto, sans-serif",
  labelFont: "12px system-ui, -apple-system, Segoe UI, Roboto, sans-serif"
};

// The chart entries embedded in the page; an empty list when they are missing or unreadable.
function parseChartData() {
  var element = document.getElementById(KORVANE_DIFF_CHART.dataId);
  if (!element || !element.textContent) {
    return [];
  }
  var entries;
  try {
    entries = JSON.parse(element.textContent);
  } catch (error) {
    return [];
  }
  return Array.isArray(entries) ? entries : [];
}

// Sizes the canvas backing store for the device pixel ratio; coordinates stay in CSS pixels.
function setupCanvas(id, minHeight) {
  var canvas = document.getElementById(id);
  if (!canvas) {
    return null;
  }
  var ratio = window.devicePixelRatio || 1;
  var width = Math.floor(canvas.getBoundingClientRect().width) || 320;
  width = Math.max(320, width);
  var height = minHeight;
  canvas.width = Math.floor(width * ratio);
  canvas.height = Math.floor(height * ratio);
  var context = canvas.getContext("2d");
  if (!context) {
    return null;
  }
  context.setTransform(ratio, 0, 0, ratio, 0, 0);
  return { context: context, width: width, height: height };
}

// A delta that is not a number counts as 0.
function chartNumber(value) {
  return typeof value === "number" && !isNaN(value) ? value : 0;
}

// Labels longer than 28 characters keep their first 25 and an ellipsis.
function chartLabel(value) {
  var label = value === undefined || value === null || value === "" ? "unknown" : String(value);
  return label.length > 28 ? label.slice(0, 25) + "\u2026" : label;
}

function drawDiffChart() {
  var entries = parseChartData();
  var surface = setupCanvas(KORVANE_DIFF_CHART.canvasId, KORVANE_DIFF_CHART.height);
  if (!surface) {
    return;
  }
  var context = surface.context;
  var width = surface.width;
  var height = surface.height;
  context.clearRect(0, 0, width, height);

  if (!entries.length) {
    context.fillStyle = KORVANE_DIFF_CHART.muted;
    context.font = KORVANE_DIFF_CHART.messageFont;
    context.fillText("No diff chart entries available.", 12, 28);
    return;
  }

  var centerX = Math.floor(width * 0.56);
  var top = 14;
  var rowHeight = Math.max(22, Math.floor((height - top - 8) / entries.length));
  var barHeight = Math.max(10, Math.floor(rowHeight / 2));
  var maxBarWidth = Math.floor(width * 0.35);
  var reference = 1;
  var i;
  for (i = 0; i < entries.length; i += 1) {
    var entry = entries[i] || {};
    reference = Math.max(reference, Math.abs(chartNumber(entry.delta)));
  }

  context.strokeStyle = KORVANE_DIFF_CHART.line;
  context.lineWidth = 1;
  context.beginPath();
  context.moveTo(centerX, 8);
  context.lineTo(centerX, height - 8);
  context.stroke();

  for (i = 0; i < entries.length; i += 1) {
    var item = entries[i] || {};
    var delta = chartNumber(item.delta);
    var barWidth = Math.max(2, Math.floor(maxBarWidth * (Math.abs(delta) / reference)));
    var y = top + i * rowHeight;
    var grew = delta > 0;

    context.fillStyle = grew ? KORVANE_DIFF_CHART.bad : KORVANE_DIFF_CHART.good;
    context.fillRect(grew ? centerX : centerX - barWidth, y, barWidth, barHeight);

    context.fillStyle = KORVANE_DIFF_CHART.text;
    context.font = KORVANE_DIFF_CHART.labelFont;
    context.fillText(chartLabel(item.label), 8, y + barHeight);
    var valueText = (grew ? "+" : "") + delta.toFixed(0) + " B";
    if (grew) {
      context.fillText(valueText, centerX + barWidth + 6, y + barHeight);
    } else {
      var textWidth = context.measureText(valueText).width;
      context.fillText(valueText, centerX - barWidth - 6 - textWidth, y + barHeight);
    }
  }
}

window.addEventListener("resize", function () {
  window.clearTimeout(window.__korvaneDiffResizeTimer);
  window.__korvaneDiffResizeTimer = window.setTimeout(drawDiffChart, 80);
});
drawDiffChart();
